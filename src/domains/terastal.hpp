/*
 * Defines the tera types, their conversions to and from strings, and the records that hold a
 * detected type with its colour score. A summary sets one detection apart as primary and lists the
 * other candidates after it.
 */
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace arenavox::domains {

// A tera type: the eighteen types of Type (without UNKNOWN), then STELLA.
enum class TeraType : std::uint8_t {
  // The numbers from here to FAIRY must match those of Type, since the strings are looked up by
  // casting one enum to the other.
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
  STELLA,
};

// tera_type_of walks this array, so a member left out of it could not be found by its string.
inline constexpr std::array<TeraType, 19> ALL_TERA_TYPES = {
    TeraType::NORMAL,  TeraType::FIRE,     TeraType::WATER,  TeraType::ELECTRIC, TeraType::GRASS,
    TeraType::ICE,     TeraType::FIGHTING, TeraType::POISON, TeraType::GROUND,   TeraType::FLYING,
    TeraType::PSYCHIC, TeraType::BUG,      TeraType::ROCK,   TeraType::GHOST,    TeraType::DRAGON,
    TeraType::DARK,    TeraType::STEEL,    TeraType::FAIRY,  TeraType::STELLA,
};

// "normal", …, "fairy", "stella".
std::string_view value_of(TeraType type);
std::optional<TeraType> tera_type_of(std::string_view value);
std::string_view to_string(TeraType type);

struct TeraTypeDetection {
  TeraType type = TeraType::NORMAL;
  double color_score = 0.0;

  // Scores are compared exactly, so 56.0 and 56.01 differ although both print as "56.0".
  friend bool operator==(const TeraTypeDetection&, const TeraTypeDetection&) = default;
};

// "FIRE 1234.0" and "[FIRE 1234.0, WATER 56.0]", for log lines.
std::string to_string(const TeraTypeDetection& detection);
// An empty span gives "[]".
std::string to_string(std::span<const TeraTypeDetection> detections);

struct TeraTypeDetectionSummary {
  TeraTypeDetection primary;
  std::vector<TeraTypeDetection> possible;  // close runners-up, best first

  friend bool operator==(const TeraTypeDetectionSummary&, const TeraTypeDetectionSummary&) = default;
};

}  // namespace arenavox::domains
