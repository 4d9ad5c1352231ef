/*
 * Runs the references tool, and in the last test the replay tool too, as programs of their own
 * inside a temporary folder, on frames that the simulator draws. The tests judge them by exit
 * status, printed text and the files left behind, and compare cut pieces with the shipped ones
 * pixel by pixel. Relative paths such as "mine" therefore land in the temporary folder. The look
 * that sim::set_texture_look sets is shared by whatever this process draws afterwards, so code
 * that changes it puts it back to 0 once its drawing is done.
 */
#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "app/unknown_icons.hpp"
#include "repository/resources.hpp"
#include "services/images/references.hpp"
#include "sim/icons.hpp"
#include "sim/moves.hpp"
#include "sim/scenario.hpp"
#include "sim/screens.hpp"
#include "sim/textures.hpp"
#include "temp_dir.hpp"
#include "tool_run.hpp"

namespace arenavox {
namespace {

namespace fs = std::filesystem;
using sim::Screen;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::run_tool;
using testing::TempDir;

constexpr const char* TOOL = "arenavox-sv-references";

// Returns the path so that a call can be used directly as an argument. A failed write is recorded
// with EXPECT because an ASSERT cannot be used in a function that returns a value. PNG loses
// nothing at any compression level; level 1 only trades file size for speed.
fs::path write_png(const fs::path& file, const cv::Mat& image) {
  fs::create_directories(file.parent_path());
  EXPECT_TRUE(cv::imwrite(file.string(), image, {cv::IMWRITE_PNG_COMPRESSION, 1})) << file;
  return file;
}

// Frames of `screen` drawn on several backgrounds, losslessly: the pieces are exactly as the
// shipped references have them.
std::vector<std::string> frames_of(const TempDir& dir, Screen screen, std::vector<std::uint64_t> seeds) {
  std::vector<std::string> files;
  for (const std::uint64_t seed : seeds) {
    // Screen and seed together name the file, so several seeds of one screen stand side by side.
    // Two pieces on the same screen, such as selection-timer and selection-button, get the same
    // frames under the same names.
    const fs::path file = dir.path() / "frames" / fmt::format("{}-{}.png", sim::name(screen), seed);
    files.push_back(write_png(file, sim::draw_screen(screen, {.seed = seed})).string());
  }
  return files;
}

// Every reference piece, with a screen that shows it.
const std::vector<std::pair<std::string, Screen>> PIECES_AND_THEIR_SCREENS = {
    {"selection-timer", Screen::SELECTION},
    {"selection-button", Screen::SELECTION},
    {"selection-complete", Screen::SELECTION_COMPLETE},
    {"icon-escape-right-half", Screen::COMMAND},
    {"icon-button-y", Screen::MOVE},
    {"ability-label", Screen::POKEMON},
    {"canceling-yes", Screen::CANCELING_YES},
    {"canceling-no", Screen::CANCELING_NO},
    {"status-01", Screen::STATUS_01},
    {"status-02", Screen::STATUS_02},
    {"status-03", Screen::STATUS_03},
    {"icon-button-b", Screen::POKEMON},
};

// The sizes are compared first because cv::norm throws on images of different sizes. NORM_INF is
// the largest difference in any channel of any pixel, so 0 means that the images are identical,
// not merely alike.
bool same(const cv::Mat& a, const cv::Mat& b) { return a.size() == b.size() && cv::norm(a, b, cv::NORM_INF) == 0; }

// Each piece is cut from two frames with different backgrounds, and the result must not depend on
// either of them.
TEST(ReferencesCut, ReproducesEveryShippedPieceExactlyFromSimulatedFrames) {
  const auto& cases = PIECES_AND_THEIR_SCREENS;
  // Pins the size of the table, so that an entry that gets lost fails here instead of quietly
  // leaving its piece untested.
  ASSERT_EQ(cases.size(), 12U);
  TempDir dir;
  for (const auto& [piece, screen] : cases) {
    std::vector<std::string> arguments = {"--user-dir", "mine", "cut", piece};
    for (const auto& frame : frames_of(dir, screen, {3, 4})) arguments.push_back(frame);
    const auto cut = run_tool(TOOL, arguments, dir.path());
    ASSERT_EQ(cut.status, 0) << piece << cut.output << cut.errors;
    const auto* place = services::images::find_reference_place(piece);
    ASSERT_NE(place, nullptr);
    // The tool writes a piece under the user folder at the same relative path that the shipped one
    // has under the resources, so place->file finds both. Decoding both to three channels compares
    // pixels, not the bytes of the files.
    const cv::Mat written = cv::imread((dir.path() / "mine" / place->file).string(), cv::IMREAD_COLOR);
    const cv::Mat shipped =
        cv::imread((repository::resources::get_resources_path() / place->file).string(), cv::IMREAD_COLOR);
    EXPECT_TRUE(same(written, shipped)) << piece;
  }
}

// A mark shows how effective a move is, and it can be cut from any of the four slots. All slots
// hold the same move here, so only the slot and its highlight vary between the cases.
TEST(ReferencesCut, ReproducesAShippedMarkFromAnySlotTheHighlightedOneToo) {
  using domains::Effectiveness;
  using domains::MoveScene;
  TempDir dir;
  const sim::SlotMove move{"たいあたり", {30, 35}, Effectiveness::NOT_EFFECTIVE};
  const sim::MoveSlots slots = {move, move, move, move};
  // The cursor counts from 0 but --slot counts from 1: cursor 0 with slot 1 cuts the highlighted
  // slot, cursor 0 with slot 3 a plain one.
  const std::vector<std::tuple<MoveScene, std::optional<int>, int>> cases = {
      {MoveScene::COMMAND, 0, 1},             // the highlighted slot
      {MoveScene::COMMAND, 0, 3},             // another
      {MoveScene::POKEMON, std::nullopt, 4},  // no highlight on the Pokémon screen
  };
  for (const auto& [scene, cursor, slot] : cases) {
    const fs::path frame =
        write_png(dir.path() / "move.png", sim::draw_move_screen(scene, slots, {.seed = 3, .cursor = cursor}));
    const std::string piece = std::string(domains::folder_name(scene)) + "/not-effective";
    const auto cut = run_tool(
        TOOL, {"--user-dir", "mine", "cut", piece, frame.string(), "--slot", std::to_string(slot)}, dir.path());
    ASSERT_EQ(cut.status, 0) << cut.output << cut.errors;
    const std::string file = "image/move/" + piece + ".webp";
    EXPECT_TRUE(same(cv::imread((dir.path() / "mine" / file).string(), cv::IMREAD_COLOR),
                     cv::imread((repository::resources::get_resources_path() / file).string(), cv::IMREAD_COLOR)))
        << piece << " slot " << slot;
  }
}

// A frame that cannot give a good cut is refused by name, and the piece is written only when
// enough of the others agree.
TEST(ReferencesCut, RefusesFlatCutsAndCutsThatDifferFromTheOtherFrames) {
  TempDir dir;
  const std::string flat = write_png(dir.path() / "flat.png", cv::Mat(1080, 1920, CV_8UC3, cv::Scalar::all(90)));
  const std::vector<std::string> timers = frames_of(dir, Screen::SELECTION, {3, 4});
  cv::Mat busy(1080, 1920, CV_8UC3);
  // The upper bound of randu is exclusive, so 256 gives the full range of 0 to 255.
  cv::randu(busy, cv::Scalar::all(0), cv::Scalar::all(256));
  const std::string other = write_png(dir.path() / "other.png", busy);  // another screen's busy corner
  // This image is as flat as the first one, yet the refusal expected for it names its size.
  const std::string small = write_png(dir.path() / "small.png", cv::Mat(720, 1280, CV_8UC3, cv::Scalar::all(90)));
  const fs::path target = dir.path() / "mine/image/scene/selection-timer.webp";

  struct Case {
    std::vector<std::string> frames;
    int status;
    std::vector<std::string> said;
  };
  // One timer against one busy frame leaves nothing to decide which is right, so nothing is cut.
  // In the last row two timers agree, the flat and the busy frame are refused, and the cut
  // succeeds from 2 frames with 2 refused.
  const std::vector<Case> cases = {
      {{flat}, 1, {"flat.png: refused: the cut is flat", "Nothing cut"}},
      {{small}, 1, {"small.png: refused: 1280×720, not a 1920×1080 frame"}},
      {{timers[0], other}, 1, {"refused: its cut differs from the other frames'", "the frames disagree"}},
      {{timers[0], flat, other, timers[1]},
       0,
       {"flat.png: refused", "other.png: refused: its cut differs", "cut; the test now scores 1.000",
        "from 2 frame(s), 2 refused"}},
  };
  for (const Case& c : cases) {
    // Without this, a piece written for an earlier case could pass for the work of this one.
    // Removing a file that is not there is no error.
    fs::remove(target);
    std::vector<std::string> arguments = {"--user-dir", "mine", "cut", "selection-timer"};
    arguments.insert(arguments.end(), c.frames.begin(), c.frames.end());
    const auto cut = run_tool(TOOL, arguments, dir.path());
    EXPECT_EQ(cut.status, c.status) << cut.output << cut.errors;
    for (const auto& text : c.said) EXPECT_THAT(cut.output + cut.errors, HasSubstr(text));
    // The piece must exist exactly when the tool reports success, so a refused cut leaves no file
    // behind.
    EXPECT_EQ(fs::exists(target), c.status == 0);
  }
}

TEST(ReferencesTool, BadCommandLinesSayWhatIsWrongWithStatusTwo) {
  TempDir dir;
  // No x.png is ever created, so these errors have to come from the arguments alone. Status 2 sets
  // them apart from status 1, which stands for frames that were refused. The values with "../"
  // must be turned down as names, not followed as paths.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, "A subcommand is required"},
      {{"cut"}, "PIECE is required"},
      {{"cut", "status-04", "x.png"}, "no piece is called 'status-04'"},
      {{"cut", "selection-timer", "x.png", "--slot", "2"}, "only a mark has slots"},
      {{"label", "x.png", "../../evil"}, "is not an image id"},
      {{"label", "x.png", "9999-00"}, "9999-00 is not in the Pokemon table"},
      {{"label", "x.png", "0445-00", "--category", "../x"}, "no category '../x'"},
      {{"--frobnicate", "list"}, "--frobnicate"},
  };
  for (const auto& [arguments, said] : cases) {
    const auto run = run_tool(TOOL, arguments, dir.path());
    EXPECT_EQ(run.status, 2) << fmt::format("{}", fmt::join(arguments, " "));
    EXPECT_THAT(run.errors, HasSubstr(said));
  }
  EXPECT_EQ(run_tool(TOOL, {"--help"}, dir.path()).status, 0);
  EXPECT_FALSE(fs::exists(dir.path() / "references"));  // nothing written anywhere
}

// One run checks four frames, so that both the report on each frame and the summary over all of
// them can be tested.
TEST(ReferencesCheck, ShowsEachPiecesScoreAndTheTeamPerFrameAndWhichPiecesNeverMatched) {
  TempDir dir;
  const std::string selection = frames_of(dir, Screen::SELECTION, {3})[0];
  const std::string command = frames_of(dir, Screen::COMMAND, {3})[0];
  const std::vector<cv::Mat> team = {sim::pokemon_icon("0445-00"), sim::pokemon_icon("0006-00")};
  support::Frame preview_frame = sim::draw_screen(Screen::SELECTION, {.seed = 5});
  sim::draw_opponent_icons(preview_frame, team, 0.86, 7);
  const std::string preview = write_png(dir.path() / "preview.png", preview_frame).string();
  using domains::Effectiveness;
  // Slots 2 and 3 carry the same mark, so either may be reported as the best one, which is why the
  // pattern below accepts [23]. Cursor 1 highlights slot 2. The fourth slot is empty.
  const sim::MoveSlots slots = {sim::SlotMove{"じしん", {8, 16}, Effectiveness::SUPER_EFFECTIVE},
                                sim::SlotMove{"まもる", {10, 10}, Effectiveness::NOT_EFFECTIVE},
                                sim::SlotMove{"たいあたり", {30, 35}, Effectiveness::NOT_EFFECTIVE}, std::nullopt};
  const std::string moves = write_png(dir.path() / "moves.png", sim::draw_move_screen(domains::MoveScene::COMMAND,
                                                                                      slots, {.seed = 3, .cursor = 1}))
                                .string();

  const auto check = run_tool(TOOL, {"check", selection, command, preview, moves}, dir.path());
  EXPECT_EQ(check.status, 0) << check.errors;
  const std::string& out = check.output;
  // Per frame: the scene, then every piece's score against its threshold.
  EXPECT_THAT(out,
              HasSubstr(selection + ":\n  scene: Scene(main=SELECTION, stack=[])\n"
                                    "  selection-timer          at (20, 60, 860, 900)        1.000 >= 0.80  MATCH\n"));
  EXPECT_THAT(
      out, ::testing::ContainsRegex("icon-escape-right-half +at \\(962, 1034, 1519, 1558\\) +1\\.000 > 0\\.80 +MATCH"));
  // The selection and command frames do not show this label. The score of a piece that is absent
  // can fall below zero, hence the optional minus sign, and a lone "-" stands where MATCH would.
  EXPECT_THAT(out,
              ::testing::ContainsRegex("ability-label +at \\(747, 783, 778, 903\\) +-?0\\.[0-9]{3} > 0\\.80 +-\n"));
  EXPECT_THAT(out, HasSubstr("  team: place1 0445-00 1.000 ok, place2 0006-00 1.000 ok\n"));
  // Of the 12 pieces, the four frames show selection-timer, selection-button,
  // icon-escape-right-half and icon-button-y, which leaves these 8.
  EXPECT_THAT(out, HasSubstr("pieces that never matched: ability-label, canceling-no, canceling-yes, icon-button-b, "
                             "selection-complete, status-01, status-02, status-03\n"));
  EXPECT_THAT(out, HasSubstr("icon places that matched no reference: 0 of 2"));
  // The marks of the move screen shown, each at its best slot (the highlighted one inverted).
  EXPECT_THAT(out, ::testing::ContainsRegex("command/super-effective +at slot 1 +1\\.000 > 0\\.80 +MATCH"));
  EXPECT_THAT(out, ::testing::ContainsRegex("command/not-effective +at slot [23] +1\\.000 > 0\\.80 +MATCH"));
  // The two marks matched above are missing from this list; the other two of the command screen
  // and all four of the Pokémon screen remain.
  EXPECT_THAT(out, HasSubstr("marks that never matched: command/effective, command/no-effect, pokemon/effective, "
                             "pokemon/no-effect, pokemon/not-effective, pokemon/super-effective\n"));
}

// The scenario's frames drawn in `look`, as OBS Studio hands them over (JPEG), in `folder`.
void save_scenario(std::uint64_t look, const fs::path& folder) {
  // The look has to be set before anything is drawn, and it stays in force until the reset at the
  // end.
  sim::set_texture_look(look);
  const sim::BattleScenario scenario(sim::ScenarioPace::SHORT);
  fs::create_directories(folder);
  for (std::size_t i = 0; i < scenario.frame_count(); ++i) {
    // The four-digit number makes the order of the names the order of the battle: frame-0002 sorts
    // before frame-0010. JPEG loses a little even at quality 100, so pieces in these frames are
    // close to the references but not exact.
    cv::imwrite((folder / fmt::format("frame-{:04}.jpg", i)).string(), scenario.frame(i),
                {cv::IMWRITE_JPEG_QUALITY, 100});
  }
  sim::set_texture_look(0);
}

// What the replay says, without the names of the frames that made it speak.
std::vector<std::string> spoken(const testing::ToolRun& replay) {
  std::vector<std::string> texts;
  std::istringstream in(replay.output);
  for (std::string line; std::getline(in, line);) {
    // Cuts at the first ": " only, so a text that contains another one stays whole.
    // "in/frame-0002.jpg: 選出開始" gives "選出開始". Lines without the mark are dropped.
    if (const std::size_t colon = line.find(": "); colon != std::string::npos) texts.push_back(line.substr(colon + 2));
  }
  return texts;
}

// A user's first battle with a game that looks other than the shipped references: nothing is
// recognised; they cut every piece from a few saved frames, the next run keeps the team's
// icons as unknown, they label them, and from then on the program says what it says with the
// look the references were drawn in.
TEST(UserReferences, AnotherLookIsReadAsTheShippedOneOnceItsPiecesAreCutAndItsIconsLabelled) {
  TempDir dir;
  // Both tools get this file through -c and so share one user folder: what the references tool
  // cuts and labels there is what the next replay reads.
  const std::string settings =
      dir.write("settings.toml",
                "[obs]\nport = 4455\npassword = \"\"\nsource = \"Game\"\n[resources]\nuser_dir = \"mine\"\n")
          .string();
  const fs::path mine = dir.path() / "mine";
  const auto replay = [&](const fs::path& frames) {
    const auto run = run_tool("arenavox-sv-replay", {"-c", settings, frames.string()}, dir.path());
    EXPECT_EQ(run.status, 0) << run.errors;
    return spoken(run);
  };
  save_scenario(0, dir.path() / "original");
  const std::uint64_t look = 2;
  // Both folders hold the same battle frame by frame and differ only in look, so what is spoken
  // for one can be compared with the other as whole lists.
  save_scenario(look, dir.path() / "other");

  const std::vector<std::string> original = replay(dir.path() / "original");
  ASSERT_NE(std::ranges::find(original, "選出開始"), original.end());
  fs::remove_all(mine / "unknown");  // the original look matches: nothing was kept anyway
  const std::vector<std::string> unrecognised = replay(dir.path() / "other");
  EXPECT_EQ(std::ranges::find(unrecognised, "選出開始"), unrecognised.end());
  EXPECT_NE(unrecognised, original);

  // Every piece, cut from three saved frames of the screen that shows it.
  sim::set_texture_look(look);
  const auto& pieces = PIECES_AND_THEIR_SCREENS;
  for (const auto& [piece, screen] : pieces) {
    std::vector<std::string> arguments = {"-c", settings, "cut", piece};
    for (const std::uint64_t seed : {3, 4, 5}) {
      const fs::path file = dir.path() / "saved" / fmt::format("{}-{}.jpg", sim::name(screen), seed);
      fs::create_directories(file.parent_path());
      cv::imwrite(file.string(), sim::draw_screen(screen, {.seed = seed}), {cv::IMWRITE_JPEG_QUALITY, 100});
      arguments.push_back(file.string());
    }
    const auto cut = run_tool(TOOL, arguments, dir.path());
    ASSERT_EQ(cut.status, 0) << piece << cut.output << cut.errors;
  }
  sim::set_texture_look(0);

  // The scenes are read now; the team's icons are not, and are kept, one per place.
  const std::vector<std::string> pieces_cut = replay(dir.path() / "other");
  EXPECT_NE(std::ranges::find(pieces_cut, "選出開始"), pieces_cut.end());
  EXPECT_NE(pieces_cut, original);
  std::vector<fs::path> kept;
  // The paths are collected before any icon is labelled, because labelling removes files from this
  // folder and changing a folder while iterating over it gives unspecified results.
  for (const auto& entry : fs::directory_iterator(mine / "unknown")) kept.push_back(entry.path());
  ASSERT_EQ(kept.size(), 6U);
  for (const fs::path& icon : kept) {
    // A folder lists its files in no particular order, so the place is taken from the file's name.
    // It then picks the Pokémon that the scenario shows at that place, as a user would recognise
    // it by eye.
    const auto place = app::UnknownIconStore::place_of(icon.filename().string());
    ASSERT_TRUE(place) << icon;
    const auto label =
        run_tool(TOOL, {"-c", settings, "label", icon.string(), std::string(sim::SCENARIO_OPPONENT_TEAM.at(*place))},
                 dir.path());
    EXPECT_EQ(label.status, 0) << label.output << label.errors;
  }
  EXPECT_TRUE(fs::is_empty(mine / "unknown"));  // labelled icons leave the folder

  // The frames are the same files that went unrecognised before; only the user folder has changed.
  // Comparing the whole list also catches texts that are extra, missing or out of order.
  EXPECT_EQ(replay(dir.path() / "other"), original);
  EXPECT_TRUE(fs::is_empty(mine / "unknown"));  // every icon matched
}

}  // namespace
}  // namespace arenavox
