/*
 * Writes settings documents into a temporary directory, loads them, and checks either the
 * resulting fields or the exact text of the ConfigurationError. The failures fall into three
 * groups: the file is missing, the document cannot be read, or it can be read but holds invalid
 * values, which are listed one per line. Most failure tests go through failure_of, which writes
 * the document, loads it and puts the plain file name in place of the temporary path so that
 * messages can be compared. Each test has its own directory and shares no state with the others.
 */
#include "app/settings.hpp"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/errors.hpp"
#include "log_capture.hpp"
#include "temp_dir.hpp"

namespace arenavox::app::settings {
namespace {

using errors::ConfigurationError;
using testing::LogCapture;
using testing::TempDir;

// The smallest document that loads. It ends in a newline so that further sections can be appended
// directly. It is a plain C string, so concatenations have to wrap it in std::string first.
constexpr const char* VALID_OBS = "[obs]\nport = 4455\npassword = \"pw\"\nsource = \"Game\"\n";
// Ends with an empty line; the lines for the single settings follow it directly.
const std::string VALIDATION_HEAD = "settings.toml の解釈に失敗しました. 正しく記述されているか確認してください.\n\n";

// The message that loading `content` as settings.toml fails with.
std::string failure_of(const TempDir& dir, std::string_view content) {
  const auto file = dir.write("settings.toml", content);
  try {
    load_settings(file);
  } catch (const ConfigurationError& error) {
    std::string message = error.what();
    // Report messages with the name start-up uses rather than the temporary path.
    const std::string shown = file.string();
    // Replaces every occurrence. Searching from the start again still ends, because the
    // replacement is shorter than the full path and so cannot contain it.
    for (auto pos = message.find(shown); pos != std::string::npos; pos = message.find(shown)) {
      message.replace(pos, shown.size(), "settings.toml");
    }
    return message;
  }
  // Matches none of the expected messages, so a document that loads against expectation fails the
  // comparison.
  return "<loaded>";
}

TEST(LoadSettings, ObsSectionAloneIsValidAndEverythingElseDefaults) {
  TempDir dir;
  const Settings s = load_settings(dir.write("settings.toml", VALID_OBS));
  EXPECT_EQ(s.obs.port, 4455);
  EXPECT_EQ(s.obs.password, "pw");
  EXPECT_EQ(s.obs.source, "Game");
  EXPECT_EQ(s.bouyomichan.port, 50080);
  EXPECT_EQ(s.bouyomichan.speed, 150);
  EXPECT_TRUE(s.bouyomichan.notifies_log);
  EXPECT_TRUE(s.bouyomichan.notifies_tera_type);
  EXPECT_EQ(s.bouyomichan.ally_hp_format, AllyHpFormat::BOTH);
  EXPECT_TRUE(s.gui.uses_buttons);
  // Not a fixed default: it takes the value of uses_buttons, which is true here.
  EXPECT_TRUE(s.gui.shows_history);
  EXPECT_EQ(s.screenshot.buffer_size, 1);
  EXPECT_EQ(s.control.port, 0);
  EXPECT_EQ(s.resources.user_dir, dir.path() / "references");  // beside the settings file
  EXPECT_TRUE(s.resources.saves_unknown_icons);
}

TEST(LoadSettings, EveryKeyIsRead) {
  TempDir dir;
  // Apart from the [obs] section, each value differs from its default, so a key that was not read
  // would show. The [extra] table is unknown and must not be an error.
  const Settings s = load_settings(dir.write("settings.toml", std::string(VALID_OBS) +
                                                                  "[bouyomichan]\nport = 50001\nspeed = 90\n"
                                                                  "notifies_log = false\nnotifies_tera_type = false\n"
                                                                  "ally_hp_format = \"ratio\"\n"
                                                                  "[gui]\nuses_buttons = false\n"
                                                                  "[screenshot]\nbuffer_size = 10000\n"
                                                                  "[resources]\nuser_dir = \"mine/refs\"\n"
                                                                  "saves_unknown_icons = false\n"
                                                                  "[control]\nport = 50100\n"
                                                                  "[extra]\nkey = 1\n"));
  EXPECT_EQ(s.bouyomichan.port, 50001);
  EXPECT_EQ(s.bouyomichan.speed, 90);
  EXPECT_FALSE(s.bouyomichan.notifies_log);
  EXPECT_FALSE(s.bouyomichan.notifies_tera_type);
  EXPECT_EQ(s.bouyomichan.ally_hp_format, AllyHpFormat::RATIO);
  EXPECT_FALSE(s.gui.uses_buttons);
  EXPECT_FALSE(s.gui.shows_history);  // follows uses_buttons when not set
  // The highest value allowed; 10001 is refused in the failure cases.
  EXPECT_EQ(s.screenshot.buffer_size, 10000);
  EXPECT_EQ(s.control.port, 50100);
  // A relative path is taken from the directory of the settings file, not from the working
  // directory.
  EXPECT_EQ(s.resources.user_dir, dir.path() / "mine/refs");
  EXPECT_FALSE(s.resources.saves_unknown_icons);
}

TEST(LoadSettings, TheHistoryIsShownWhenSetWhateverTheButtons) {
  TempDir dir;
  // The first two rows set the history against the buttons, so a value that merely followed
  // uses_buttons would fail. The third leaves it out and gets the value of the buttons.
  for (const auto& [gui, shown] : std::vector<std::pair<std::string, bool>>{
           {"uses_buttons = false\nshows_history = true\n", true},
           {"uses_buttons = true\nshows_history = false\n", false},
           {"uses_buttons = true\n", true},
       }) {
    const Settings s = load_settings(dir.write("settings.toml", std::string(VALID_OBS) + "[gui]\n" + gui));
    EXPECT_EQ(s.gui.shows_history, shown) << gui;
  }
}

TEST(LoadSettings, AnAbsoluteUserDirIsKeptAndAnEmptyOneMeansNone) {
  TempDir dir;
  const Settings absolute =
      load_settings(dir.write("settings.toml", std::string(VALID_OBS) + "[resources]\nuser_dir = \"/srv/refs\"\n"));
  // Stays as written instead of being placed below the settings file's directory.
  EXPECT_EQ(absolute.resources.user_dir, std::filesystem::path("/srv/refs"));
  const Settings none =
      load_settings(dir.write("settings.toml", std::string(VALID_OBS) + "[resources]\nuser_dir = \"\"\n"));
  // An empty string is not the same as a missing key: a missing one gives "references" beside the
  // settings file, an empty one stays empty and is not resolved to the directory itself.
  EXPECT_TRUE(none.resources.user_dir.empty());
}

// `name` becomes part of the test's name, so it must be unique and made of letters, digits and
// underscores. `lines` holds the expected messages without the common head, in the order they are
// reported.
struct FailureCase {
  const char* name;
  std::string content;
  std::vector<std::string> lines;
};

class ValidationFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ValidationFailures, GiveExactlyTheirLinesInOrder) {
  TempDir dir;
  std::string expected = VALIDATION_HEAD;
  // The newline goes before each line but the first: two lines a and b give the head, then "a\nb"
  // with nothing after it.
  for (std::size_t i = 0; i < GetParam().lines.size(); ++i) expected += (i ? "\n" : "") + GetParam().lines[i];
  // The whole text is compared, so an extra, missing or misplaced line fails.
  EXPECT_EQ(failure_of(dir, GetParam().content), expected);
}

// Lacks only the port, so it adds exactly one line to the case that collects an error from each of
// several sections.
const std::string OBS_WITHOUT_PORT = "[obs]\npassword = \"pw\"\nsource = \"Game\"\n";

// A missing [obs] gives one line for the table, not one for each key in it. In "section_not_table"
// the key has to stand before [obs], since TOML would otherwise count it as part of that table.
// The last case writes its sections as screenshot, gui, bouyomichan, obs and expects the lines the
// other way round: the order is that of the validation, not of the document. The numbers sit just
// outside their ranges: 0 and 10001 for 1 to 10000, and 65536 for 0 to 65535.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValidationFailures,
    ::testing::Values(
        FailureCase{"no_obs_table", "[bouyomichan]\nport = 1\n", {"obs: 必須項目です"}},
        FailureCase{"empty_file", "", {"obs: 必須項目です"}},
        FailureCase{"port_text",
                    "[obs]\nport = \"abc\"\npassword = \"pw\"\nsource = \"Game\"\n",
                    {"obs.port: 整数を設定してください"}},
        FailureCase{"user_dir_number",
                    std::string(VALID_OBS) + "[resources]\nuser_dir = 1\nsaves_unknown_icons = \"maybe\"\n",
                    {"resources.user_dir: 文字列を設定してください",
                     "resources.saves_unknown_icons: true または false を設定してください"}},
        FailureCase{"speed_fraction",
                    std::string(VALID_OBS) + "[bouyomichan]\nspeed = 1.5\n",
                    {"bouyomichan.speed: 整数を設定してください"}},
        FailureCase{"bool_word",
                    std::string(VALID_OBS) + "[bouyomichan]\nnotifies_log = \"maybe\"\n",
                    {"bouyomichan.notifies_log: true または false を設定してください"}},
        FailureCase{"source_number",
                    "[obs]\nport = 1\npassword = \"pw\"\nsource = 1\n",
                    {"obs.source: 文字列を設定してください"}},
        FailureCase{"password_and_source_missing",
                    "[obs]\nport = 1\n",
                    {"obs.password: 必須項目です", "obs.source: 必須項目です"}},
        FailureCase{"buffer_zero",
                    std::string(VALID_OBS) + "[screenshot]\nbuffer_size = 0\n",
                    {"screenshot.buffer_size: 1 以上 10000 以下の整数を設定してください"}},
        FailureCase{"buffer_too_big",
                    std::string(VALID_OBS) + "[screenshot]\nbuffer_size = 10001\n",
                    {"screenshot.buffer_size: 1 以上 10000 以下の整数を設定してください"}},
        FailureCase{"control_port_out_of_range",
                    std::string(VALID_OBS) + "[control]\nport = 65536\n",
                    {"control.port: 0 以上 65535 以下の整数を設定してください"}},
        FailureCase{"shows_history_word",
                    std::string(VALID_OBS) + "[gui]\nshows_history = \"sometimes\"\n",
                    {"gui.shows_history: true または false を設定してください"}},
        FailureCase{"format_word",
                    std::string(VALID_OBS) + "[bouyomichan]\nally_hp_format = \"percent\"\n",
                    {"bouyomichan.ally_hp_format: \"numerator\", \"ratio\", \"both\" のいずれかを設定してください"}},
        FailureCase{"section_not_table",
                    "gui = 3\n" + std::string(VALID_OBS),
                    {"gui: テーブルを設定してください ([gui] の形で書きます)"}},
        FailureCase{"obs_not_table", "obs = \"x\"\n", {"obs: テーブルを設定してください ([obs] の形で書きます)"}},
        FailureCase{"all_in_validation_order",
                    "[screenshot]\nbuffer_size = -1\n[gui]\nuses_buttons = 2\n[bouyomichan]\nspeed = \"fast\"\n" +
                        OBS_WITHOUT_PORT,
                    {"obs.port: 必須項目です", "bouyomichan.speed: 整数を設定してください",
                     "gui.uses_buttons: true または false を設定してください",
                     "screenshot.buffer_size: 1 以上 10000 以下の整数を設定してください"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The lenient side of the rules whose strict side is in the failure cases. A quoted "4455" is a
// port while "abc" is not, 120.0 is an integer while 1.5 is not, and "no" and 1 are booleans while
// "maybe" and 2 are not.
TEST(LoadSettings, ValuesMeantByHandAreAccepted) {
  TempDir dir;
  const Settings s = load_settings(dir.write("settings.toml",
                                             "[obs]\nport = \"4455\"\npassword = \"\"\nsource = \"\"\n"
                                             "[bouyomichan]\nspeed = 120.0\nnotifies_log = \"no\"\n"
                                             "notifies_tera_type = 1\n[screenshot]\nbuffer_size = 1\n"));
  EXPECT_EQ(s.obs.port, 4455);
  EXPECT_EQ(s.obs.password, "");  // an empty password is valid; only a missing one fails
  EXPECT_EQ(s.bouyomichan.speed, 120);
  EXPECT_FALSE(s.bouyomichan.notifies_log);
  EXPECT_TRUE(s.bouyomichan.notifies_tera_type);
}

TEST(LoadSettings, MissingFileGivesTheManualHint) {
  TempDir dir;
  try {
    // Called directly because failure_of would create the file first. The message therefore keeps
    // the full path.
    load_settings(dir.path() / "settings.toml");
    // Reached only if nothing was thrown. FAIL records the failure and returns from the test; it
    // throws nothing that the handler below would have to deal with.
    FAIL() << "loaded a missing file";
  } catch (const ConfigurationError& error) {
    EXPECT_EQ(std::string(error.what()),
              (dir.path() / "settings.toml").string() +
                  " が見つかりませんでした. マニュアルを参考にファイルを作成してください. 作成済みの場合, "
                  "ファイル名が正しいか, 拡張子が正しいか確認してください.");
  }
}

TEST(LoadSettings, UnreadableDocumentsGiveTheSyntaxMessage) {
  TempDir dir;
  const std::string head =
      "settings.toml の読み込みに失敗しました. 正しく記述されているか確認してください.\nメッセージ:\n";
  // The binary document needs its length of 5 given, because a string built from the literal alone
  // would end at the zero byte after two. In the UTF-8 case 0xC3 announces a second byte that 0x28
  // cannot be.
  const std::vector<std::string> documents = {
      "[obs\nport = 1\n",                             // syntax error
      std::string("\xff\xfe\x00\x01\x80", 5),         // binary
      std::string("[obs]\nsource = \"\xc3\x28\"\n"),  // invalid UTF-8 inside a string
      "[obs]\nport = 1\nport = 2\n",                  // duplicate key
  };
  for (const auto& document : documents) {
    const std::string message = failure_of(dir, document);
    EXPECT_TRUE(message.starts_with(head)) << message;
    // The message must go on after the head with what the reader found wrong.
    EXPECT_GT(message.size(), head.size()) << "the reader's description is missing";
  }
  // A directory in place of the file, and a file too large to be settings.
  std::filesystem::remove(dir.path() / "settings.toml");
  std::filesystem::create_directory(dir.path() / "settings.toml");
  EXPECT_THROW(load_settings(dir.path() / "settings.toml"), ConfigurationError);
  // Clears the name again, so that failure_of can write a file there.
  std::filesystem::remove(dir.path() / "settings.toml");
  // The 2 MiB are one TOML comment after valid settings, so the size is the only reason to refuse
  // the document.
  EXPECT_TRUE(
      failure_of(dir, std::string(VALID_OBS) + "# " + std::string(2 * 1024 * 1024, 'x') + "\n").starts_with(head));
}

TEST(LoadSettings, ThousandsOfUnknownKeysAreIgnored) {
  TempDir dir;
  std::string content = VALID_OBS;
  // Each pass adds a table of its own with one key, so the names never repeat and no duplicate-key
  // error can arise.
  for (int i = 0; i < 5000; ++i) content += "[unknown" + std::to_string(i) + "]\nkey = " + std::to_string(i) + "\n";
  EXPECT_EQ(load_settings(dir.write("settings.toml", content)).obs.port, 4455);
}

TEST(LoadSettings, PasswordNeverAppearsInMessagesOrLogs) {
  TempDir dir;
  const std::string secret = "hunter2-Secret";
  // The password appears as a proper value, in three kinds of broken syntax and under the wrong
  // key. The syntax errors matter because their message includes the reader's description, where a
  // piece of the offending line could turn up.
  const std::vector<std::string> documents = {
      "[obs]\nport = \"x\"\npassword = \"" + secret + "\"\nsource = 1\n",  // validation failures
      "[obs]\npassword = " + secret + "\n",                                // bare word: syntax error
      "[obs]\npassword = \"" + secret + "\n",                              // unterminated string
      "[obs]\npassword = '" + secret + "' x\n",                            // junk after the value
      "[obs]\npassword = 5\nport = \"" + secret + "\"\n",                  // the secret in another key
  };
  for (const auto& document : documents) {
    // Made anew for each document and before the load, so that it sees what is logged meanwhile
    // and nothing from the document before.
    LogCapture logs;
    const std::string message = failure_of(dir, document);
    // The position is compared rather than the text, and the message is printed on failure to show
    // where the password came through.
    EXPECT_EQ(message.find(secret), std::string::npos) << message;
    for (const auto& line : logs.lines()) EXPECT_EQ(line.find(secret), std::string::npos) << line;
  }
}

TEST(LoadSettings, DefaultPathIsSettingsTomlInTheWorkingDirectory) {
  TempDir dir;
  dir.write("settings.toml", VALID_OBS);
  // Declared after `dir`, so it is destroyed while the directory object still exists.
  testing::WorkingDirectory cwd(dir.path());
  // Without an argument the name is looked up in the working directory, so this finds the file
  // only because of the change above.
  EXPECT_EQ(load_settings().obs.source, "Game");
}

}  // namespace
}  // namespace arenavox::app::settings
