#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <toml++/toml.h>

namespace arenavox::app::validation {

// One value of a document that does not fit its structure.
struct ValidationFailure {
  std::string kind;                   // "missing", "int_parsing", …
  std::vector<std::string> location;  // keys leading to the value, e.g. {"obs", "port"}
  std::string description;            // the facility's own words; never the value itself

  friend bool operator==(const ValidationFailure&, const ValidationFailure&) = default;
};

std::string dotted(const std::vector<std::string>& location);

// Reads typed values out of TOML tables and collects every failure in the order met.
// Values are read the way a person editing the file by hand would mean them: an integer may
// also be written as a float without fraction or a string of digits; a boolean also as
// "yes"/"no"/"on"/"off"/"1"/"0" or the integers 1 and 0. Strings must be strings.
class Validator {
 public:
  // The section as a table. Absent when missing (a failure only if `required`) or not a table.
  const toml::table* section(const toml::table& root, std::string_view name, bool required);

  std::optional<std::int64_t> integer(const toml::table* section, std::string_view section_name, std::string_view key,
                                      std::optional<std::int64_t> fallback);
  std::optional<bool> boolean(const toml::table* section, std::string_view section_name, std::string_view key,
                              bool fallback);
  // Required when there is no fallback.
  std::optional<std::string> string(const toml::table* section, std::string_view section_name, std::string_view key,
                                    std::optional<std::string_view> fallback = std::nullopt);
  // One of `words`, or its fallback when absent.
  std::optional<std::string> word(const toml::table* section, std::string_view section_name, std::string_view key,
                                  std::span<const std::string_view> words, std::string_view fallback);
  // Adds a failure for an integer outside [min, max].
  void check_range(std::optional<std::int64_t>& value, std::string_view section_name, std::string_view key,
                   std::int64_t min, std::int64_t max);

  const std::vector<ValidationFailure>& failures() const { return failures_; }

 private:
  const toml::node* find(const toml::table* section, std::string_view section_name, std::string_view key,
                         bool required);
  void fail(std::string kind, std::string_view section_name, std::string_view key, std::string description);

  std::vector<ValidationFailure> failures_;
};

}  // namespace arenavox::app::validation
