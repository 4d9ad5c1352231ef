/*
 * Gives tera types their strings by borrowing those of Type, with STELLA handled apart, and
 * formats detections as text.
 */
#include "domains/terastal.hpp"

#include <fmt/format.h>

#include "domains/pokemons.hpp"

namespace arenavox::domains {

namespace {
// The first eighteen members share their strings with Type.
constexpr bool shares_type(TeraType type) { return type != TeraType::STELLA; }
// Relies on both enums numbering the shared types alike, from NORMAL 1 to FAIRY 18. STELLA is 19,
// which is Type::UNKNOWN's number, so callers check shares_type first.
Type as_type(TeraType type) { return static_cast<Type>(static_cast<int>(type)); }
}  // namespace

std::string_view value_of(TeraType type) { return shares_type(type) ? value_of(as_type(type)) : "stella"; }

std::string_view to_string(TeraType type) { return shares_type(type) ? to_string(as_type(type)) : "STELLA"; }

// Compares with the strings value_of gives, so "unknown" finds nothing here, unlike in type_of.
std::optional<TeraType> tera_type_of(std::string_view value) {
  for (auto type : ALL_TERA_TYPES) {
    if (value_of(type) == value) return type;
  }
  return std::nullopt;
}

std::string to_string(const TeraTypeDetection& detection) {
  return fmt::format("{} {:.1f}", to_string(detection.type), detection.color_score);
}

std::string to_string(std::span<const TeraTypeDetection> detections) {
  std::vector<std::string> texts;
  for (const TeraTypeDetection& detection : detections) texts.push_back(to_string(detection));
  return fmt::format("[{}]", fmt::join(texts, ", "));
}

}  // namespace arenavox::domains
