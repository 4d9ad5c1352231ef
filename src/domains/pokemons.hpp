#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace arenavox::domains {

// A Pokémon type; each member carries the string used in the Pokémon table.
enum class Type : std::uint8_t {
  NORMAL = 1,
  FIRE,
  WATER,
  ELECTRIC,
  GRASS,
  ICE,
  FIGHTING,
  POISON,
  GROUND,
  FLYING,
  PSYCHIC,
  BUG,
  ROCK,
  GHOST,
  DRAGON,
  DARK,
  STEEL,
  FAIRY,
  UNKNOWN,
};

inline constexpr std::array<Type, 19> ALL_TYPES = {
    Type::NORMAL, Type::FIRE,   Type::WATER,  Type::ELECTRIC, Type::GRASS,   Type::ICE,  Type::FIGHTING,
    Type::POISON, Type::GROUND, Type::FLYING, Type::PSYCHIC,  Type::BUG,     Type::ROCK, Type::GHOST,
    Type::DRAGON, Type::DARK,   Type::STEEL,  Type::FAIRY,    Type::UNKNOWN,
};

// "normal", "fire", …, "unknown".
std::string_view value_of(Type type);
// The member whose string is exactly `value` (case-sensitive), or absent.
std::optional<Type> type_of(std::string_view value);
std::string_view to_string(Type type);

// One or two types; the second is absent for a single-typed form.
struct TypeSet {
  Type first = Type::UNKNOWN;
  std::optional<Type> second;

  friend bool operator==(const TypeSet&, const TypeSet&) = default;
};

// A Pokémon as announced (not the table row, which is repository::Pokemon).
struct Pokemon {
  std::string id;  // "NNNN-FF"
  std::string name;
  std::vector<TypeSet> typesets;

  friend bool operator==(const Pokemon&, const Pokemon&) = default;
};

}  // namespace arenavox::domains
