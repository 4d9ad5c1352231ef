#include <algorithm>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include "services/images/hp.hpp"
#include "services/images/pokemons.hpp"
#include "services/images/references.hpp"
#include "services/ocr/moves.hpp"
#include "sim/icons.hpp"
#include "sim/scenario.hpp"
#include "sim/screens.hpp"
#include "sim/textures.hpp"
#include "temp_dir.hpp"
#include "tool_run.hpp"

namespace arenavox {
namespace {

using testing::run_tool;
using testing::TempDir;
using testing::ToolRun;

// The texts of the lines that the demo prints as the speech stand-in receives them.
std::vector<std::string> spoken_lines(const std::string& output) {
  static const std::regex line(R"(^ *[0-9]+\.[0-9] s  spoken  (.*)$)");
  std::vector<std::string> texts;
  std::istringstream in(output);
  for (std::string text; std::getline(in, text);) {
    std::smatch match;
    if (std::regex_match(text, match, line)) texts.push_back(match[1]);
  }
  return texts;
}

// True when `wanted` occur in `texts` in this order (other texts may come between them).
bool in_order(const std::vector<std::string>& texts, const std::vector<std::string>& wanted) {
  auto at = texts.begin();
  for (const std::string& text : wanted) {
    at = std::find(at, texts.end(), text);
    if (at == texts.end()) return false;
    ++at;
  }
  return true;
}

// True when `wanted` occur in `texts` one right after the other.
bool consecutive(const std::vector<std::string>& texts, const std::vector<std::string>& wanted) {
  return std::search(texts.begin(), texts.end(), wanted.begin(), wanted.end()) != texts.end();
}

// The first frame of the battle from `from` on that shows `label`.
std::size_t first_frame(const sim::BattleScenario& scenario, std::string_view label, std::size_t from = 0) {
  for (std::size_t index = from; index < scenario.frame_count(); ++index) {
    if (scenario.label(index) == label) return index;
  }
  throw std::logic_error(fmt::format("the battle shows no '{}'", label));
}

// A frame's file as the demo saves it.
std::string frame_name(std::size_t index) { return fmt::format("frame-{:04}.jpg", index); }

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The texts of the lines that the replay tool prints, without the frame names before them.
std::vector<std::string> replayed_texts(const std::string& output) {
  std::vector<std::string> texts;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    const std::size_t colon = line.find(": ");
    if (colon != std::string::npos && line.find("[trace]") == std::string::npos)
      texts.push_back(line.substr(colon + 2));
  }
  return texts;
}

// What the replay tool's trace says of each frame's log reading: "BATTLE 効果は; let through: -".
std::vector<std::string> log_traces(const std::string& output) {
  static const std::string mark = ": [trace] log read: ";
  std::vector<std::string> logs;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    const std::size_t at = line.find(mark);
    if (at != std::string::npos) logs.push_back(line.substr(at + mark.size()));
  }
  return logs;
}

// One loop of the short scenario's frames, as the demo serves them, in `folder`.
void save_frames(const std::filesystem::path& folder) {
  TempDir cwd;
  const ToolRun saved = run_tool("arenavox-sv-demo", {"--short", "--save-frames", folder.string()}, cwd.path());
  ASSERT_EQ(saved.status, 0) << saved.errors;
}

TEST(Demo, AnnouncesTheBattlesPhasesInOrderExitsCleanlyAndAReplayOfItsFramesSpeaksTheSame) {
  TempDir dir;
  const ToolRun live =
      run_tool("arenavox-sv-demo", {"--short", "--loops", "1", "--seconds", "120", "--no-speak"}, dir.path());
  EXPECT_EQ(live.status, 0) << live.errors;
  std::vector<std::string> texts = spoken_lines(live.output);
  EXPECT_TRUE(in_order(texts, {"棒読みちゃんとの接続を確認しました。", "選出開始",
                               "相手チーム。ガブリアス。ハバタクカミ。サーフゴー。ドドゲザン。カイリュー。リザードン",
                               "選出終了", "指示開始"}))
      << live.output;
  // One announcement per command phase: the move screen in between announces nothing.
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "指示開始"), 2) << live.output;
  // Each command phase speaks both sides' HP right after it is announced.
  EXPECT_TRUE(consecutive(texts, {"指示開始", "相手エイチピー、100%", "味方エイチピー、187、100%"})) << live.output;
  EXPECT_TRUE(consecutive(texts, {"指示開始", "相手エイチピー、56%", "味方エイチピー、121、64%"})) << live.output;
  // Each attack's drain is spoken once it has settled: a single hit, the player's numbers
  // counting down, and the three hits of one move one by one. Bars that come and go unchanged
  // say nothing.
  EXPECT_TRUE(in_order(
      texts, {"選出終了", "指示開始", "相手エイチピー、100%", "味方エイチピー、187、100%", "相手エイチピー、56%",
              "味方エイチピー、121、64%", "指示開始", "相手エイチピー、56%", "味方エイチピー、121、64%",
              "味方エイチピー、46、24%", "相手エイチピー、44%", "相手エイチピー、31%", "相手エイチピー、17%"}))
      << live.output;
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "相手エイチピー、56%"), 2) << live.output;
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "相手エイチピー、100%"), 1) << live.output;
  // Each message of the battle log and of the message box once, whole, though it types in;
  // nothing of the bright scenery between them.
  const std::vector<std::string> messages = {"ガブリアスのつるぎのまい!", "ガブリアスのこうげきがぐーんと上がった!",
                                             "相手はドドゲザンを、くりだした!", "降参が選ばれました"};
  EXPECT_TRUE(in_order(texts, messages)) << live.output;
  for (const std::string& message : messages) {
    EXPECT_EQ(std::count(texts.begin(), texts.end(), message), 1) << message << "\n" << live.output;
  }
  // The terastallisation before the moves of turn 2 is spoken once, with its type alone.
  EXPECT_TRUE(in_order(texts, {"指示開始", "指示開始", "テラスタイプ、はがね。", "相手はドドゲザンを、くりだした!"}))
      << live.output;
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "テラスタイプ、はがね。"), 1) << live.output;
  const auto other = std::ranges::count_if(texts, [](const std::string& text) {
    return !text.starts_with("相手エイチピー") && !text.starts_with("味方エイチピー") &&
           !text.starts_with("相手チーム") && text != "棒読みちゃんとの接続を確認しました。" && text != "選出開始" &&
           text != "選出終了" && text != "指示開始" && text != "テラスタイプ、はがね。";
  });
  EXPECT_EQ(other, static_cast<long>(messages.size())) << live.output;
  EXPECT_NE(live.output.find("Demo ended: the scenario was shown 1 time(s). Spoken, in order"), std::string::npos)
      << live.output;
  // What the program reported its frames cost, step by step.
  EXPECT_TRUE(
      std::regex_search(live.output, std::regex(R"(What arenavox-sv reported its frames cost:\nCPU time per )"
                                                R"(processed frame[^\n]*\n(.*\n)*  whole frame +[0-9]+ +[0-9.]+)")))
      << live.output;
  EXPECT_NE(live.output.find("  fetch and decode "), std::string::npos) << live.output;
  EXPECT_NE(live.output.find(" of a core; peak resident memory "), std::string::npos) << live.output;
  // The terminal shows the battle and figures measured on it; under --no-speak no advice on
  // voices, and nothing of Qt's about the platform it runs on.
  EXPECT_NE(live.output.find("Texts are printed only (--no-speak).\n"), std::string::npos) << live.output;
  EXPECT_TRUE(std::regex_search(
      live.output, std::regex(R"(\nMeasured: [0-9]+ frames of the battle in [0-9.]+ s, [0-9.]+ frames a second)")))
      << live.output;
  for (const char* noise : {"QStandardPaths", "XDG_RUNTIME_DIR", "propagateSizeHints", "Open JTalk"}) {
    EXPECT_EQ(live.output.find(noise), std::string::npos) << noise;
    EXPECT_EQ(live.errors.find(noise), std::string::npos) << noise << "\n" << live.errors;
  }

  ASSERT_NO_FATAL_FAILURE(save_frames(dir.path() / "frames"));
  const ToolRun replay = run_tool("arenavox-sv-replay", {"--trace", "frames"}, dir.path());
  EXPECT_EQ(replay.status, 0) << replay.errors;
  ASSERT_FALSE(texts.empty());
  texts.erase(texts.begin());  // the connection check belongs to start-up, not to a frame
  EXPECT_EQ(replayed_texts(replay.output), texts) << replay.output;
  // The trace shows each frame's reading of a message box and what the stabiliser let through:
  // the message read as it types in, held, then let through whole once, as it is spoken.
  const std::vector<std::string> logs = log_traces(replay.output);
  EXPECT_TRUE(
      in_order(logs, {"BATTLE ガブリアスのつる; let through: -",
                      "BATTLE ガブリアスのつるぎのまい!; let through: BATTLE ガブリアスのつるぎのまい!",
                      "BATTLE ガブリアスのつるぎのまい!; let through: -",
                      "BATTLE 相手はドドゲザンを / くりだした!; let through: BATTLE 相手はドドゲザンを / くりだした!",
                      "GENERAL 降参が選ばれました; let through: GENERAL 降参が選ばれました"}))
      << replay.output;
  EXPECT_EQ(std::ranges::count_if(logs, [](const std::string& log) { return !log.ends_with("let through: -"); }),
            static_cast<long>(messages.size()))
      << replay.output;
  // Team preview starts on the third frame of the short scenario.
  std::istringstream replayed(replay.output);
  std::string first;
  while (std::getline(replayed, first) && first.find("[trace]") != std::string::npos) {
  }
  EXPECT_EQ(first, "frames/frame-0002.jpg: 選出開始");
}

TEST(Demo, PressesKeysThroughTheControlEndpointDuringTheBattle) {
  TempDir dir;
  // m as the move selection screen comes up: its frames that follow serve the request.
  const sim::BattleScenario scenario(sim::ScenarioPace::SHORT);
  const std::size_t first_move_frame = first_frame(scenario, "move selection, turn 1");
  const ToolRun live =
      run_tool("arenavox-sv-demo",
               {"--short", "--loops", "1", "--seconds", "120", "--no-speak", "--press", "t@3", "--press", "1@4",
                "--press", "r@5", "--press", fmt::format("m@{:.1f}", static_cast<double>(first_move_frame) / 10)},
               dir.path());
  EXPECT_EQ(live.status, 0) << live.errors;
  for (const auto* press : {"t (types): HTTP/1.1 204", "1 (screenshot): HTTP/1.1 204", "r (repeat): HTTP/1.1 204",
                            "m (moves): HTTP/1.1 204"}) {
    EXPECT_NE(live.output.find(press), std::string::npos) << press << "\n" << live.output;
  }
  const std::vector<std::string> texts = spoken_lines(live.output);
  // t: the team again, with its types; 1: the screenshots saved; r: one text twice in a row.
  EXPECT_TRUE(
      in_order(texts, {"相手チーム。ガブリアス。ハバタクカミ。サーフゴー。ドドゲザン。カイリュー。リザードン",
                       "相手チーム。ガブリアス、ドラゴンじめん。ハバタクカミ、ゴーストフェアリー。サーフゴー、"
                       "はがねゴースト。ドドゲザン、あくはがね。カイリュー、ドラゴンひこう。リザードン、ほのおひこう",
                       "スクリーンショットを保存しました"}))
      << live.output;
  EXPECT_NE(std::adjacent_find(texts.begin(), texts.end()), texts.end()) << live.output;
  // m: the four moves of the move selection screen.
  EXPECT_TRUE(in_order(
      texts, {"技。じしん、抜群、13。ドラゴンクロー、いまひとつ、24。ストーンエッジ、いまひとつ、4。つるぎのまい、0"}))
      << live.output;
}

TEST(Replay, ReportsAndSkipsUnreadableAndMissingFilesServesRequestsAndTraces) {
  TempDir cwd;
  ASSERT_NO_FATAL_FAILURE(save_frames(cwd.path() / "frames"));
  // An unreadable frame first (names sort it there), two lobby frames and a team-preview frame.
  cwd.write("in/broken.jpg", "not a JPEG");
  cwd.write("in/notes.txt", "ignored: not an image");
  for (const char* name : {"frame-0000.jpg", "frame-0001.jpg", "frame-0002.jpg"}) {
    std::filesystem::copy_file(cwd.path() / "frames" / name, cwd.path() / "in" / name);
  }
  // Key 1 pressed while the broken file was fetched is served with the next frame; keys h and a
  // ask for the HP, which no frame has shown yet. A path that does not exist comes last.
  const ToolRun replay = run_tool(
      "arenavox-sv-replay",
      {"--trace", "--request", "1@1", "--request", "h@3", "--request", "a@4", "in", "gone/frame.jpg"}, cwd.path());
  EXPECT_EQ(replay.status, 1);
  // Each file named as given, once, in the replay's words: no line of OpenCV's own.
  EXPECT_EQ(replay.errors,
            "in/broken.jpg: skipped: not a readable image\n"
            "gone/frame.jpg: skipped: does not exist\n");
  EXPECT_EQ(replay.output,
            "in/frame-0000.jpg: スクリーンショットを保存しました\n"
            "in/frame-0000.jpg: [trace] Scene(main=None, stack=[])\n"
            "in/frame-0000.jpg: [trace] opponent HP none\n"
            "in/frame-0000.jpg: [trace] ally HP none\n"
            "in/frame-0001.jpg: [trace] Scene(main=None, stack=[])\n"
            "in/frame-0001.jpg: 相手エイチピーが読み込めていません\n"
            "in/frame-0001.jpg: [trace] opponent HP none\n"
            "in/frame-0001.jpg: [trace] ally HP none\n"
            "in/frame-0002.jpg: 選出開始\n"
            "in/frame-0002.jpg: [trace] Scene(main=SELECTION, stack=[])\n"
            "in/frame-0002.jpg: [trace] opponent HP none\n"
            "in/frame-0002.jpg: 味方エイチピーが読み込めていません\n"
            "in/frame-0002.jpg: [trace] ally HP none\n"
            "in/frame-0002.jpg: 相手チーム。ガブリアス。ハバタクカミ。サーフゴー。ドドゲザン。カイリュー。リザードン\n"
            "in/frame-0002.jpg: [trace] team place1 0445-00 0.9999, place2 0987-00 0.9998, place3 1000-00 0.9999, "
            "place4 0983-00 0.9999, place5 0149-00 0.9998, place6 0006-00 0.9999\n");
  int saved = 0;
  for (const auto& entry : std::filesystem::directory_iterator(cwd.path())) saved += entry.path().extension() == ".jpg";
  EXPECT_EQ(saved, 1);
}

// Keys m and c on the demo's command screen and on its move selection screen, the cursor on the
// second move there: what cannot be read is said so, the rest is read and traced.
TEST(Replay, ReadsTheMovesAndTheCursorOnRequest) {
  TempDir cwd;
  ASSERT_NO_FATAL_FAILURE(save_frames(cwd.path() / "frames"));
  const sim::BattleScenario scenario(sim::ScenarioPace::SHORT);
  const std::size_t first_move_frame = first_frame(scenario, "move selection, turn 1");
  std::filesystem::create_directories(cwd.path() / "in");
  for (const std::size_t index : {first_move_frame - 1, first_move_frame + 1}) {
    std::filesystem::copy_file(cwd.path() / "frames" / frame_name(index), cwd.path() / "in" / frame_name(index));
  }
  const ToolRun replay = run_tool(
      "arenavox-sv-replay",
      {"--trace", "--request", "m@1", "--request", "c@1", "--request", "m@2", "--request", "c@2", "in"}, cwd.path());
  EXPECT_EQ(replay.status, 0) << replay.errors;
  const std::string command = "in/" + frame_name(first_move_frame - 1) + ": ";
  const std::string moves = "in/" + frame_name(first_move_frame + 1) + ": ";
  const std::vector<std::string> wanted = {
      command + "技が読み込めませんでした",
      command + "カーソルを認識できませんでした",
      command + "[trace] moves read: no move screen",
      moves + "技。じしん、抜群、13。ドラゴンクロー、いまひとつ、24。ストーンエッジ、いまひとつ、4。つるぎのまい、0",
      moves + "2番目、ドラゴンクロー、いまひとつ、24",
      moves +
          "[trace] moves read: 1 じしん SUPER_EFFECTIVE 13/16, 2 ドラゴンクロー NOT_EFFECTIVE 24/24 (cursor), "
          "3 ストーンエッジ NOT_EFFECTIVE 4/8, 4 つるぎのまい - 0/32",
  };
  const std::vector<std::string> lines = lines_of(replay.output);
  EXPECT_TRUE(in_order(lines, wanted)) << replay.output;
}

// The overlay of each frame that was read: every region looked at, in green where its piece
// passed or something was read there, red where not, amber for an icon that is only the best
// candidate. Frames of one name from two folders get one overlay each, named by folder.
TEST(Replay, DrawsTheRegionsLookedAtWithTheirScoresAndReadingsOverEachFrame) {
  TempDir cwd;
  ASSERT_NO_FATAL_FAILURE(save_frames(cwd.path() / "frames"));
  const sim::BattleScenario scenario(sim::ScenarioPace::SHORT);
  const std::size_t move_frame = first_frame(scenario, "move selection, turn 1") + 1;
  std::filesystem::create_directories(cwd.path() / "in");
  std::filesystem::copy_file(cwd.path() / "frames" / frame_name(move_frame), cwd.path() / "in" / "c-moves.jpg");
  cwd.write("in/b-broken.jpg", "not a JPEG");
  // Team preview with one icon of the shipped references and one of another look.
  support::Frame preview = sim::draw_screen(sim::Screen::SELECTION, {.seed = 5});
  std::vector<cv::Mat> team = {sim::pokemon_icon("0445-00")};
  sim::set_texture_look(2);
  team.push_back(sim::pokemon_icon("0006-00"));
  sim::set_texture_look(0);
  sim::draw_opponent_icons(preview, team, 0.86, 3);
  ASSERT_TRUE(cv::imwrite((cwd.path() / "in" / "a-preview.png").string(), preview));
  // Another frame of that name, the move screen's, in another folder.
  std::filesystem::create_directories(cwd.path() / "more");
  ASSERT_TRUE(cv::imwrite((cwd.path() / "more" / "a-preview.png").string(),
                          cv::imread((cwd.path() / "in" / "c-moves.jpg").string(), cv::IMREAD_COLOR)));

  const ToolRun replay =
      run_tool("arenavox-sv-replay", {"--overlay", "drawn", "--request", "m@3", "in", "more"}, cwd.path());
  EXPECT_EQ(replay.status, 1);  // the broken frame
  const std::filesystem::path drawn = cwd.path() / "drawn";
  EXPECT_FALSE(std::filesystem::exists(drawn / "b-broken.png"));
  EXPECT_FALSE(std::filesystem::exists(drawn / "a-preview.png"));
  const cv::Mat team_overlay = cv::imread((drawn / "in-a-preview.png").string(), cv::IMREAD_COLOR);
  const cv::Mat moves_overlay = cv::imread((drawn / "c-moves.png").string(), cv::IMREAD_COLOR);
  const cv::Mat namesake_overlay = cv::imread((drawn / "more-a-preview.png").string(), cv::IMREAD_COLOR);
  ASSERT_EQ(team_overlay.size(), cv::Size(1920, 1080));
  ASSERT_EQ(moves_overlay.size(), cv::Size(1920, 1080));
  ASSERT_EQ(namesake_overlay.size(), cv::Size(1920, 1080));

  // The colour of the middle of a region's left edge.
  const auto edge = [](const cv::Mat& overlay, const support::Region& region) {
    return overlay.at<cv::Vec3b>((region.top + region.bottom) / 2, region.left);
  };
  const cv::Vec3b green(80, 220, 80);
  const cv::Vec3b red(80, 80, 240);
  const cv::Vec3b amber(40, 190, 250);
  EXPECT_EQ(edge(team_overlay, services::images::opponent_place_region(0)), green);
  EXPECT_EQ(edge(team_overlay, services::images::opponent_place_region(1)), amber);
  EXPECT_EQ(edge(team_overlay, services::images::find_reference_place("selection-timer")->searched), green);
  EXPECT_EQ(edge(team_overlay, services::images::find_reference_place("ability-label")->searched), red);
  EXPECT_EQ(edge(moves_overlay, services::ocr::move_name_region(domains::MoveScene::COMMAND, 0)), green);
  EXPECT_EQ(edge(moves_overlay, services::images::hp::gauge_position(domains::HpScene::MOVE)), red);
  EXPECT_EQ(edge(moves_overlay, services::images::find_reference_place("icon-button-y")->searched), green);
  // The namesake's overlay shows its own frame: the move screen, no team.
  EXPECT_EQ(edge(namesake_overlay, services::images::find_reference_place("icon-button-y")->searched), green);
  EXPECT_NE(edge(namesake_overlay, services::images::opponent_place_region(0)), green);
  EXPECT_NE(edge(namesake_overlay, services::images::opponent_place_region(0)), amber);
}

// The demo's terastallisation, traced: each omen frame says so and goes no further, each of the
// four frames after it is scored (the tera type first), and the fourth speaks the type and is
// the first that the rest of the pipeline sees again.
TEST(Replay, TracesTheOmenAndTheScoresOfATerastallisation) {
  TempDir cwd;
  ASSERT_NO_FATAL_FAILURE(save_frames(cwd.path() / "frames"));
  const sim::BattleScenario scenario(sim::ScenarioPace::SHORT);
  const std::size_t omen = first_frame(scenario, "terastal omen");
  const std::size_t end = first_frame(scenario, "tera type: steel", omen);
  const std::size_t omen_frames = end - omen;
  std::filesystem::create_directories(cwd.path() / "in");
  for (std::size_t index = omen; index < end + 4; ++index) {
    std::filesystem::copy_file(cwd.path() / "frames" / frame_name(index), cwd.path() / "in" / frame_name(index));
  }
  const ToolRun replay = run_tool("arenavox-sv-replay", {"--trace", "in"}, cwd.path());
  EXPECT_EQ(replay.status, 0) << replay.errors;
  const std::vector<std::string> lines = lines_of(replay.output);
  const auto shown = [](std::size_t index) { return "in/" + frame_name(index); };
  std::vector<std::string> wanted;
  for (std::size_t index = omen; index < end; ++index) wanted.push_back(shown(index) + ": [trace] terastal omen");
  for (std::size_t index = end; index < end + 4; ++index) wanted.push_back(shown(index) + ": [trace] tera type scores");
  wanted.push_back(shown(end + 3) + ": テラスタイプ、はがね。");
  wanted.push_back(shown(end + 3) + ": [trace] Scene(");
  ASSERT_GT(lines.size(), wanted.size()) << replay.output;
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    EXPECT_TRUE(lines[i].starts_with(wanted[i])) << i << ": " << wanted[i] << "\n" << replay.output;
  }
  // The tera type leads the scores of every scored frame.
  for (std::size_t i = omen_frames; i < omen_frames + 4; ++i) {
    EXPECT_TRUE(lines[i].starts_with(shown(omen + i) + ": [trace] tera type scores [STEEL ")) << lines[i];
  }
}

}  // namespace
}  // namespace arenavox
