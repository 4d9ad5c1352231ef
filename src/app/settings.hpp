#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/validation.hpp"

namespace arenavox::app::settings {

// How the player's own HP is spoken; each member carries the word written in the file.
enum class AllyHpFormat : std::uint8_t { NUMERATOR = 1, RATIO, BOTH };

std::string_view value_of(AllyHpFormat format);

struct ObsSettings {
  std::int64_t port = 0;
  std::string password;  // a secret: never logged or shown
  std::string source;
};

struct BouyomichanSettings {
  std::int64_t port = 50080;
  std::int64_t speed = 150;
  bool notifies_log = true;
  bool notifies_tera_type = true;
  AllyHpFormat ally_hp_format = AllyHpFormat::BOTH;
};

struct GuiConfig {
  bool uses_buttons = true;
  bool shows_history = true;  // the list of texts spoken; when not set, as uses_buttons
};

struct ScreenshotSettings {
  int buffer_size = 1;
};

// The user's own references. A relative user_dir is taken from the folder of the settings
// file; an empty one means none.
struct ResourcesSettings {
  std::filesystem::path user_dir = "references";
  bool saves_unknown_icons = true;
};

// The loopback endpoint for requests from outside the window.
struct ControlSettings {
  int port = 0;  // 0: no endpoint
};

struct Settings {
  ObsSettings obs;
  BouyomichanSettings bouyomichan;
  GuiConfig gui;
  ScreenshotSettings screenshot;
  ResourcesSettings resources;
  ControlSettings control;
};

inline constexpr std::string_view DEFAULT_SETTINGS_PATH = "settings.toml";
// A settings file is a few lines; anything larger is not one.
inline constexpr std::uintmax_t MAX_SETTINGS_FILE_SIZE = 1024 * 1024;

// Reads and validates the settings file; fails with ConfigurationError and the user's message.
Settings load_settings(std::optional<std::filesystem::path> path = std::nullopt);

// Validates an already parsed document: the settings, or every failure in validation order.
std::variant<Settings, std::vector<validation::ValidationFailure>> validate(const toml::table& document);

// One line per failure, in the order found: "{location}: {message}".
std::vector<std::string> create_validation_error_message(const std::vector<validation::ValidationFailure>& failures);

}  // namespace arenavox::app::settings
