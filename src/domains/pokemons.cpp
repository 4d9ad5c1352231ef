/*
 * Keeps the strings of the types in one table and reads it both ways: by position from a type to
 * its strings, and by linear search from a string to its type.
 */
#include "domains/pokemons.hpp"

namespace arenavox::domains {

namespace {

struct TypeName {
  Type type;
  std::string_view value;
  std::string_view name;
};

// Rows must stay in the order of the enum, because entry() picks a row by position and does not
// check its type field.
constexpr TypeName TYPE_NAMES[] = {
    {Type::NORMAL, "normal", "NORMAL"},
    {Type::FIRE, "fire", "FIRE"},
    {Type::WATER, "water", "WATER"},
    {Type::ELECTRIC, "electric", "ELECTRIC"},
    {Type::GRASS, "grass", "GRASS"},
    {Type::ICE, "ice", "ICE"},
    {Type::FIGHTING, "fighting", "FIGHTING"},
    {Type::POISON, "poison", "POISON"},
    {Type::GROUND, "ground", "GROUND"},
    {Type::FLYING, "flying", "FLYING"},
    {Type::PSYCHIC, "psychic", "PSYCHIC"},
    {Type::BUG, "bug", "BUG"},
    {Type::ROCK, "rock", "ROCK"},
    {Type::GHOST, "ghost", "GHOST"},
    {Type::DRAGON, "dragon", "DRAGON"},
    {Type::DARK, "dark", "DARK"},
    {Type::STEEL, "steel", "STEEL"},
    {Type::FAIRY, "fairy", "FAIRY"},
    {Type::UNKNOWN, "unknown", "UNKNOWN"},
};

// Members start at 1, so FIRE (2) reads row 1 and UNKNOWN (19) reads row 18, the last.
const TypeName& entry(Type type) { return TYPE_NAMES[static_cast<int>(type) - 1]; }

}  // namespace

std::string_view value_of(Type type) { return entry(type).value; }

std::string_view to_string(Type type) { return entry(type).name; }

// The text "unknown" is a row too and gives Type::UNKNOWN, while unlisted text such as "Fire"
// gives an absent result.
std::optional<Type> type_of(std::string_view value) {
  for (const auto& t : TYPE_NAMES) {
    if (t.value == value) return t.type;
  }
  return std::nullopt;
}

}  // namespace arenavox::domains
