/*
 * Reads typed values from TOML tables and records what does not fit instead of throwing. A caller
 * gets a table from section, passes it to the typed readers, and looks at failures() at the end.
 * The readers fetch their node through find and report through fail, so an empty result always has
 * a failure behind it, recorded by the reader or by find. A null table is accepted and treated as
 * one without keys.
 */
#include "app/validation.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

namespace arenavox::app::validation {

// Joins the keys for display: {"obs", "port"} gives "obs.port".
std::string dotted(const std::vector<std::string>& location) {
  std::string text;
  for (const auto& key : location) {
    if (!text.empty()) text += '.';
    text += key;
  }
  return text;
}

namespace {

// Gives a view into the same characters, so the text must outlive the result. Blank text gives an
// empty view.
std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

std::optional<std::int64_t> parse_integer(std::string_view text) {
  text = trim(text);
  // from_chars does not accept a leading plus sign, so it is taken off first: " +150 " gives 150.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be used up, so "12a" is refused although 12 was parsed; a number too large
  // for 64 bits comes back as an error.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string lower(std::string_view text) {
  std::string result(text);
  // tolower is undefined for negative values, which a plain char can hold for bytes outside ASCII;
  // hence the unsigned char.
  std::transform(result.begin(), result.end(), result.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return result;
}

}  // namespace

// The pointer leads into root, which must outlive its use. A value that is not a table is a
// failure even when the section is optional.
const toml::table* Validator::section(const toml::table& root, std::string_view name, bool required) {
  const toml::node* node = root.get(name);
  if (node == nullptr) {
    if (required) failures_.push_back({"missing", {std::string(name)}, "Field required"});
    return nullptr;
  }
  if (const auto* table = node->as_table()) return table;
  failures_.push_back(
      {"model_type", {std::string(name)}, "テーブルを設定してください ([" + std::string(name) + "] の形で書きます)"});
  return nullptr;
}

const toml::node* Validator::find(const toml::table* section, std::string_view section_name, std::string_view key,
                                  bool required) {
  // A null section makes the key count as missing, so a required key would add its own failure on
  // top of the section's.
  const toml::node* node = section != nullptr ? section->get(key) : nullptr;
  if (node == nullptr && required) fail("missing", section_name, key, "Field required");
  return node;
}

void Validator::fail(std::string kind, std::string_view section_name, std::string_view key, std::string description) {
  failures_.push_back({std::move(kind), {std::string(section_name), std::string(key)}, std::move(description)});
}

std::optional<std::int64_t> Validator::integer(const toml::table* section, std::string_view section_name,
                                               std::string_view key, std::optional<std::int64_t> fallback) {
  const toml::node* node = find(section, section_name, key, !fallback.has_value());
  // For a required key the fallback is empty, and find has already recorded the failure.
  if (node == nullptr) return fallback;
  // value_exact gives a value only if the node has just that type, so each accepted spelling needs
  // its own branch.
  if (const auto value = node->value_exact<std::int64_t>()) return *value;
  if (const auto value = node->value_exact<double>()) {
    // TOML allows inf and nan. This comes before the fraction test, where nan would differ from
    // itself and be reported as having a fraction.
    if (!std::isfinite(*value)) {
      fail("finite_number", section_name, key, "有限の数を設定してください");
      return std::nullopt;
    }
    // 150.0 equals its floor and is taken as 150; 1.5 does not and fails.
    if (*value != std::floor(*value)) {
      fail("int_from_float", section_name, key, "Input should be a valid integer, got a number with a fractional part");
      return std::nullopt;
    }
    // Converting a double outside the 64-bit range is undefined, so the bound lies a little below
    // the limit of about 9.22e18.
    if (std::fabs(*value) < 9.0e18) return static_cast<std::int64_t>(*value);
    fail("int_parsing", section_name, key, "Input should be a valid integer");
    return std::nullopt;
  }
  if (const auto text = node->value_exact<std::string>()) {
    // Text that does not parse falls through to the failure below, which also serves the remaining
    // types.
    if (const auto value = parse_integer(*text)) return value;
  }
  fail("int_parsing", section_name, key, "Input should be a valid integer, unable to parse input as an integer");
  return std::nullopt;
}

std::optional<bool> Validator::boolean(const toml::table* section, std::string_view section_name, std::string_view key,
                                       bool fallback) {
  const toml::node* node = find(section, section_name, key, false);
  if (node == nullptr) return fallback;
  if (const auto value = node->value_exact<bool>()) return *value;
  if (const auto value = node->value_exact<std::int64_t>()) {
    // Any other integer, such as 2, falls through to the failure at the end, as does an unknown
    // word.
    if (*value == 0 || *value == 1) return *value == 1;
  }
  if (const auto text = node->value_exact<std::string>()) {
    // Case and surrounding blanks do not matter here: " Yes " counts as true.
    const std::string word = lower(trim(*text));
    if (word == "true" || word == "yes" || word == "on" || word == "1") return true;
    if (word == "false" || word == "no" || word == "off" || word == "0") return false;
  }
  fail("bool_parsing", section_name, key, "Input should be a valid boolean");
  return std::nullopt;
}

std::optional<std::string> Validator::string(const toml::table* section, std::string_view section_name,
                                             std::string_view key, std::optional<std::string_view> fallback) {
  const toml::node* node = find(section, section_name, key, !fallback.has_value());
  if (node == nullptr) return fallback ? std::optional<std::string>(*fallback) : std::nullopt;
  // Nothing is converted: an unquoted 1234 is an integer in TOML and fails here.
  if (const auto value = node->value_exact<std::string>()) return *value;
  fail("string_type", section_name, key, "Input should be a valid string");
  return std::nullopt;
}

// Compares exactly, without trimming or changing case, so "Both" does not match "both". The
// fallback is returned without a check against words, so the caller must pass one of them.
std::optional<std::string> Validator::word(const toml::table* section, std::string_view section_name,
                                           std::string_view key, std::span<const std::string_view> words,
                                           std::string_view fallback) {
  const toml::node* node = find(section, section_name, key, false);
  if (node == nullptr) return std::string(fallback);
  // Lists the allowed words for the message, as in "numerator", "ratio", "both" with the quotes
  // kept.
  std::string choices;
  for (const auto w : words) {
    if (!choices.empty()) choices += ", ";
    choices += '"';
    choices += w;
    choices += '"';
  }
  if (const auto value = node->value_exact<std::string>()) {
    if (std::find(words.begin(), words.end(), *value) != words.end()) return *value;
    fail("enum", section_name, key, choices + " のいずれかを設定してください");
    return std::nullopt;
  }
  fail("string_type", section_name, key, "Input should be a valid string");
  return std::nullopt;
}

void Validator::check_range(std::optional<std::int64_t>& value, std::string_view section_name, std::string_view key,
                            std::int64_t min, std::int64_t max) {
  // An empty value has already been reported by its reader and must not be reported twice. Both
  // limits are allowed values.
  if (!value || (*value >= min && *value <= max)) return;
  fail("range", section_name, key,
       std::to_string(min) + " 以上 " + std::to_string(max) + " 以下の整数を設定してください");
  // Emptied so that a value out of range looks to the caller like any other failed read.
  value.reset();
}

}  // namespace arenavox::app::validation
