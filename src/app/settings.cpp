/*
 * Turns the settings file into a checked Settings value, or into one ConfigurationError whose text
 * the user can act on. load_settings reads the file, parses it as TOML and hands the table to
 * validate, which reads the sections through a single Validator and gives either the settings or
 * the collected failures. A missing file, an unusable or unparsable one and a failed validation
 * each get their own message, and a stage runs only when the one before it succeeded. Details of a
 * failure also go to the debug log.
 */
#include "app/settings.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <variant>

#include <spdlog/spdlog.h>

#include "app/errors.hpp"
#include "support/logging.hpp"
#include "support/unicode.hpp"

namespace arenavox::app::settings {

namespace {

using validation::ValidationFailure;
using validation::Validator;

// The order must follow AllyHpFormat: value_of and validate convert between a position here and an
// enum member by subtracting or adding 1.
constexpr std::array<std::string_view, 3> ALLY_HP_FORMAT_WORDS = {"numerator", "ratio", "both"};

// The messages the user reads for the failure kinds they are most likely to meet.
const std::map<std::string, std::string, std::less<>> VALIDATION_ERROR_TYPES = {
    {"int_parsing", "整数を設定してください"},
    {"int_from_float", "整数を設定してください"},
    {"bool_parsing", "true または false を設定してください"},
    {"string_type", "文字列を設定してください"},
    {"missing", "必須項目です"},
};

// Logs the kind and the original description as well, because the user's line drops that
// description when the table knows the kind. A kind not in the table, such as "range", keeps its
// own description.
std::string fix_line(const ValidationFailure& failure) {
  spdlog::debug("{}", fmt::format("{{kind: {}, loc: {}, msg: {}}}", failure.kind, validation::dotted(failure.location),
                                  failure.description));
  const auto known = VALIDATION_ERROR_TYPES.find(failure.kind);
  const std::string& message = known != VALIDATION_ERROR_TYPES.end() ? known->second : failure.description;
  return validation::dotted(failure.location) + ": " + message;
}

std::string missing_message(const std::string& path) {
  return path +
         " が見つかりませんでした. マニュアルを参考にファイルを作成してください. 作成済みの場合, "
         "ファイル名が正しいか, 拡張子が正しいか確認してください.";
}

std::string syntax_message(const std::string& path, std::string_view description) {
  return path + " の読み込みに失敗しました. 正しく記述されているか確認してください.\nメッセージ:\n" +
         std::string(description);
}

std::string validation_message(const std::string& path, const std::vector<std::string>& lines) {
  // The heading ends in a line break and each line below brings another in front, so a blank line
  // separates the two.
  std::string message = path + " の解釈に失敗しました. 正しく記述されているか確認してください.\n";
  for (const auto& line : lines) message += "\n" + line;
  return message;
}

// A syntax error's description may quote the text around the error; the line holding the
// password may be that text, so its value is cut out of anything shown or logged.
std::string redact_password(std::string description, std::string_view document) {
  static const std::regex password_line(R"(^[ \t]*["']?password["']?[ \t]*=[ \t]*(.*?)[ \t]*(#.*)?$)");
  std::string text(document);
  for (std::sregex_iterator it(text.begin(), text.end(), password_line), end; it != end; ++it) {
    std::string value = (*it)[1].str();
    // The quotes are TOML syntax, so "abc" is searched for as abc. The size test keeps a lone
    // quote from counting as both the opening and the closing one.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    // An empty value must not get through: find matches it at any position, and the loop would
    // insert asterisks without end.
    if (value.size() < 2) continue;
    for (auto pos = description.find(value); pos != std::string::npos; pos = description.find(value, pos)) {
      description.replace(pos, value.size(), "***");
    }
  }
  return description;
}

// Either the whole content or the reason there is none; load_settings shows that reason in the
// same message as a syntax error.
struct FileText {
  std::optional<std::string> bytes;
  std::string problem;  // why the file could not be used, when bytes is absent
};

FileText read_file(const std::filesystem::path& path) {
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) return {std::nullopt, "ファイルではなくフォルダです"};
  const auto size = std::filesystem::file_size(path, error);
  // On failure file_size gives the largest possible number, so the error is tested first;
  // otherwise a file of unknown size would be reported as too large.
  if (!error && size > MAX_SETTINGS_FILE_SIZE) {
    return {std::nullopt, "ファイルが大きすぎます (" + std::to_string(MAX_SETTINGS_FILE_SIZE) + " バイトまで)"};
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return {std::nullopt, "ファイルを読み込めません"};
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return {std::nullopt, "ファイルを読み込めません"};
  // Checked again on what was really read, for a file whose size could not be told beforehand or
  // that grew in between.
  if (bytes.size() > MAX_SETTINGS_FILE_SIZE) {
    return {std::nullopt, "ファイルが大きすぎます (" + std::to_string(MAX_SETTINGS_FILE_SIZE) + " バイトまで)"};
  }
  if (!support::unicode::is_valid_utf8(bytes)) return {std::nullopt, "ファイルが UTF-8 ではありません"};
  return {std::move(bytes), {}};
}

std::string describe_parse_error(const toml::parse_error& error) {
  std::ostringstream text;
  text << error.description() << " (" << error.source().begin.line << " 行目, " << error.source().begin.column
       << " 文字目)";
  return text.str();
}

}  // namespace

// The enum starts at 1 and the array at 0: RATIO is 2 and gives ALLY_HP_FORMAT_WORDS[1], "ratio".
std::string_view value_of(AllyHpFormat format) { return ALLY_HP_FORMAT_WORDS[static_cast<std::size_t>(format) - 1]; }

// Goes on after a failure, so that the user sees all the problems of the file at once. The order
// of the reads is the order of the reported lines.
std::variant<Settings, std::vector<ValidationFailure>> validate(const toml::table& document) {
  Validator v;
  Settings settings;

  // A missing or malformed [obs] section is one failure, not one per key.
  const toml::table* obs = v.section(document, "obs", true);
  std::optional<std::int64_t> obs_port;
  std::optional<std::string> obs_password;
  std::optional<std::string> obs_source;
  // Without the section its keys are not read; the three values stay empty, and the failure
  // recorded by section makes the function return before they are dereferenced.
  if (obs != nullptr) {
    // No fallback makes a key required, here as for the password and the source.
    obs_port = v.integer(obs, "obs", "port", std::nullopt);
    obs_password = v.string(obs, "obs", "password");
    obs_source = v.string(obs, "obs", "source");
  }

  const toml::table* bouyomichan = v.section(document, "bouyomichan", false);
  // An absent section is a null pointer, and each read from it gives its fallback. The fallbacks
  // repeat the member defaults in the header, so change both together.
  auto b_port = v.integer(bouyomichan, "bouyomichan", "port", 50080);
  auto b_speed = v.integer(bouyomichan, "bouyomichan", "speed", 150);
  auto b_log = v.boolean(bouyomichan, "bouyomichan", "notifies_log", true);
  auto b_tera = v.boolean(bouyomichan, "bouyomichan", "notifies_tera_type", true);
  auto b_format = v.word(bouyomichan, "bouyomichan", "ally_hp_format", ALLY_HP_FORMAT_WORDS, "both");

  const toml::table* gui = v.section(document, "gui", false);
  auto g_buttons = v.boolean(gui, "gui", "uses_buttons", true);
  // Follows uses_buttons when not set. If uses_buttons itself was malformed, true only lets the
  // reading go on, since the recorded failure already rules out a result.
  auto g_history = v.boolean(gui, "gui", "shows_history", g_buttons.value_or(true));

  const toml::table* screenshot = v.section(document, "screenshot", false);
  auto s_buffer = v.integer(screenshot, "screenshot", "buffer_size", 1);
  v.check_range(s_buffer, "screenshot", "buffer_size", 1, 10000);

  const toml::table* resources = v.section(document, "resources", false);
  auto r_user_dir = v.string(resources, "resources", "user_dir", "references");
  auto r_unknown = v.boolean(resources, "resources", "saves_unknown_icons", true);

  const toml::table* control = v.section(document, "control", false);
  auto c_port = v.integer(control, "control", "port", 0);
  v.check_range(c_port, "control", "port", 0, 65535);

  // An empty optional above always comes with a recorded failure, so past this line each one holds
  // a value and can be dereferenced. A new setting must keep to that.
  if (!v.failures().empty()) return v.failures();

  settings.obs = {*obs_port, *obs_password, *obs_source};
  // word lets through only listed words, and the fallback is one of them, so the search always
  // succeeds. "both" is at position 2 and becomes member 3, BOTH.
  const auto format_index =
      std::find(ALLY_HP_FORMAT_WORDS.begin(), ALLY_HP_FORMAT_WORDS.end(), *b_format) - ALLY_HP_FORMAT_WORDS.begin();
  settings.bouyomichan = {*b_port, *b_speed, *b_log, *b_tera, static_cast<AllyHpFormat>(format_index + 1)};
  settings.gui = {*g_buttons, *g_history};
  settings.screenshot = {static_cast<int>(*s_buffer)};
  // Going through u8string makes the path read the bytes as UTF-8, which TOML text is, and not in
  // the platform's narrow encoding.
  settings.resources = {std::filesystem::path(std::u8string(r_user_dir->begin(), r_user_dir->end())), *r_unknown};
  settings.control = {static_cast<int>(*c_port)};
  return settings;
}

std::vector<std::string> create_validation_error_message(const std::vector<ValidationFailure>& failures) {
  std::vector<std::string> lines;
  lines.reserve(failures.size());
  for (const auto& failure : failures) lines.push_back(fix_line(failure));
  return lines;
}

Settings load_settings(std::optional<std::filesystem::path> path) {
  const std::filesystem::path file = path.value_or(std::filesystem::path(DEFAULT_SETTINGS_PATH));
  const std::string shown = file.string();
  using errors::ConfigurationError;

  std::error_code exists_error;
  // A path that cannot be examined also counts as not existing here, because the overload with an
  // error code gives false on an error.
  if (!std::filesystem::exists(file, exists_error)) {
    spdlog::debug("FileNotFoundError: {} | No such file or directory", shown);
    throw ConfigurationError(missing_message(shown));
  }
  FileText text = read_file(file);
  if (!text.bytes) {
    spdlog::debug("TOMLDecodeError: {} | {}", shown, text.problem);
    throw ConfigurationError(syntax_message(shown, text.problem));
  }

  toml::table document;
  try {
    document = toml::parse(*text.bytes, std::string_view(shown));
  } catch (const toml::parse_error& error) {
    // Done once, before both the log and the exception, so that the two carry the same redacted
    // text.
    const std::string description = redact_password(describe_parse_error(error), *text.bytes);
    spdlog::debug("TOMLDecodeError: {} | {}", shown, description);
    throw ConfigurationError(syntax_message(shown, description));
  }

  auto validated = validate(document);
  if (auto* failures = std::get_if<std::vector<ValidationFailure>>(&validated)) {
    std::string attached;
    // Gives place and kind only, for example "obs.port [missing]".
    for (const auto& f : *failures) attached += "\n  " + validation::dotted(f.location) + " [" + f.kind + "]";
    spdlog::debug("ValidationError |{}", attached);
    throw ConfigurationError(validation_message(shown, create_validation_error_message(*failures)));
  }
  Settings settings = std::get<Settings>(std::move(validated));
  // The user's references lie beside the settings file unless the file says where.
  auto& user_dir = settings.resources.user_dir;
  // With conf/settings.toml, "references" becomes conf/references; an absolute path stays as it
  // is. An empty path counts as relative too, so it needs its own test to keep meaning none.
  if (!user_dir.empty() && user_dir.is_relative()) user_dir = file.parent_path() / user_dir;
  return settings;
}

}  // namespace arenavox::app::settings
