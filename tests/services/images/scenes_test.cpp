/*
 * Checks which screens of the game the recognizer reports, on frames drawn by the simulator. One
 * table pairs each recognizing call with the elements that should make it true, and the confusion
 * tests run that table against each screen, with elements shifted inside and just beyond the
 * margin. A second table names piece and region for each call, from which frames with a chosen
 * match score are built to probe the thresholds. The remaining tests take pieces away to show
 * which files are read and when, and paint border rows by hand for the information view, which
 * needs no piece.
 */
#include "services/images/scenes.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "services/images/common.hpp"
#include "sim/capture.hpp"
#include "sim/screens.hpp"
#include "support/printers.hpp"
#include "support/temp_dir.hpp"

namespace arenavox::services::images {
namespace {

namespace fs = std::filesystem;
using repository::images::ImageLoaderFactory;
using repository::images::SceneImageLoader;
using sim::Element;
using sim::ScenePiece;
using sim::Screen;
using support::Frame;

// Built at the first call and then shared by the tests, so the shipped pieces are not looked for
// while the tests are still being registered.
const SceneImageRecognizer& shipped_recognizer() {
  static const SceneImageRecognizer recognizer(ImageLoaderFactory().scene());
  return recognizer;
}

// Every test of the recognizer with the elements that should make it true.
struct SceneTest {
  std::string name;
  // Alternatives: one of them on the screen is enough for the test to be true.
  std::vector<Element> elements;
  // Takes the recognizer as an argument, so that the table holds no recognizer of its own.
  std::function<bool(const SceneImageRecognizer&, const Frame&)> run;
};

const std::vector<SceneTest>& scene_tests() {
  using R = const SceneImageRecognizer&;
  using F = const Frame&;
  // The cancel icon stands here twice because its position is an argument, and each position has
  // its own element. The information view is a free function on the frame's colours and ignores
  // the recognizer.
  static const std::vector<SceneTest> tests = {
      {"selection_timer", {Element::SELECTION_TIMER}, [](R r, F f) { return r.recognize_selection_timer(f); }},
      {"selection_complete_button",
       {Element::SELECTION_BUTTON},
       [](R r, F f) { return r.recognize_selection_complete_button(f); }},
      {"selection_complete", {Element::SELECTION_COMPLETE}, [](R r, F f) { return r.recognize_selection_complete(f); }},
      {"command", {Element::ESCAPE_ICON}, [](R r, F f) { return r.recognize_command(f); }},
      {"command_move", {Element::Y_ICON_CENTER}, [](R r, F f) { return r.recognize_command_move(f); }},
      {"command_pokemon", {Element::ABILITY_LABEL}, [](R r, F f) { return r.recognize_command_pokemon(f); }},
      {"command_canceling_window",
       {Element::CANCELING_YES, Element::CANCELING_NO},
       [](R r, F f) { return r.recognize_command_canceling_window(f); }},
      {"status",
       {Element::STATUS_01, Element::STATUS_02, Element::STATUS_03},
       [](R r, F f) { return r.recognize_status(f); }},
      {"cancel_icon(RIGHT_BOTTOM)",
       {Element::B_ICON_RIGHT},
       [](R r, F f) { return r.recognize_cancel_icon(f, IconPosition::RIGHT_BOTTOM); }},
      {"cancel_icon(CENTER_BOTTOM)",
       {Element::B_ICON_CENTER},
       [](R r, F f) { return r.recognize_cancel_icon(f, IconPosition::CENTER_BOTTOM); }},
      {"information_view", {Element::INFORMATION_BORDER}, [](R, F f) { return recognize_information_view(f); }},
  };
  return tests;
}

bool shows_any(Screen screen, const std::vector<Element>& elements) {
  for (const Element element : elements) {
    if (sim::shows(screen, element)) return true;
  }
  return false;
}

// Runs once for each screen, so a failure names the screen in the name of the test.
class ConfusionTable : public ::testing::TestWithParam<Screen> {};

// Each test is true exactly on the screens that show its element: over many backgrounds, with
// the elements anywhere within the margin, capture noise and the JPEG round trip.
TEST_P(ConfusionTable, EachTestIsTrueExactlyWhereItsElementIsShown) {
  const Screen screen = GetParam();
  for (std::uint64_t seed = 1; seed <= 8; ++seed) {
    sim::Rng rng(seed * 131);
    // Braced initialisers are evaluated from left to right, so dx is drawn before dy and a seed
    // gives the same offset with each compiler.
    const sim::Offset offset{rng.uniform(-3, 3), rng.uniform(-3, 3)};
    const Frame frame =
        sim::capture(sim::draw_screen(screen, {.seed = seed, .offset = offset}), {.noise_sigma = 2.0, .seed = seed});
    // EXPECT and not ASSERT, so one run shows all wrong cells of the table: 11 tests on 8 seeds
    // make 88 checks for a screen.
    for (const auto& test : scene_tests()) {
      EXPECT_EQ(test.run(shipped_recognizer(), frame), shows_any(screen, test.elements))
          << test.name << " on seed " << seed << ", offset (" << offset.dx << ", " << offset.dy << ")";
    }
  }
}

// One pixel further than the margin, no element can be found any more: the region cut for a
// test holds the element only partly, and a piece shifted against itself scores below 0.8.
TEST_P(ConfusionTable, ElementsOffByMoreThanTheMarginAreNotFound) {
  const Screen screen = GetParam();
  // One pixel more than the margin of 3, along one axis at a time, so each of the four sides is
  // tried alone.
  for (const sim::Offset offset : {sim::Offset{4, 0}, sim::Offset{-4, 0}, sim::Offset{0, 4}, sim::Offset{0, -4}}) {
    const Frame frame = sim::capture(sim::draw_screen(screen, {.seed = 3, .offset = offset}), {.noise_sigma = 2.0});
    for (const auto& test : scene_tests()) {
      // The border rows are not elements that move.
      const bool expected = test.name == "information_view" && sim::shows(screen, Element::INFORMATION_BORDER);
      EXPECT_EQ(test.run(shipped_recognizer(), frame), expected)
          << test.name << " with offset (" << offset.dx << ", " << offset.dy << ")";
    }
  }
}

// begin() and end() come from two separate calls, so all_screens() has to return the same range
// each time and not a fresh copy.
INSTANTIATE_TEST_SUITE_P(Screens, ConfusionTable,
                         ::testing::ValuesIn(sim::all_screens().begin(), sim::all_screens().end()),
                         [](const auto& info) {
                           std::string name(sim::name(info.param));
                           // GoogleTest accepts only letters, digits and underscores in the names
                           // of parameterised tests; a hyphen would make the name invalid.
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// The thresholds, at the edges, through real scores: the test's region holds its piece blended
// with unrelated grain, so that match_template gives a chosen score.
struct Edge {
  std::string name;
  ScenePiece piece;
  // In the order top, bottom, left, right, while place is a cv::Point of x and y. The timer's {23,
  // 57, 863, 897} is 57 − 23 = 34 rows high, and its place is {863, 23}.
  Region region;
  int margin;
  // The top left corner at which the blended piece is pasted.
  cv::Point place;
  // Has to look at the same region as the one given above; otherwise the score measured there says
  // nothing about the answer.
  std::function<bool(const SceneImageRecognizer&, const Frame&)> run;
};

// Finds the blend by bisection on the weight of the piece. This relies on the score rising with
// the weight, from unrelated grain at 0 to the pure piece at 1.
Frame frame_scoring(double target, const Edge& edge) {
  const cv::Mat piece = sim::scene_piece(edge.piece);
  const cv::Mat grain = sim::grained_plate(piece.size(), cv::Scalar::all(128), 77, 60);
  const Frame background = sim::battle_background(1);
  double low = 0.0, high = 1.0;
  Frame frame;
  for (int step = 0; step < 40; ++step) {
    const double weight = (low + high) / 2;
    // A copy for each step: plain assignment would share the pixels, and paste would then write
    // into the background.
    frame = background.clone();
    cv::Mat blend;
    cv::addWeighted(piece, weight, grain, 1.0 - weight, 0.0, blend);
    sim::paste(frame, blend, edge.place);
    // Measures over the region and margin of the edge instead of at the pasted place alone, so the
    // score is the best one found anywhere in the cut.
    const double score = match_template(cut_region(frame, edge.region, edge.margin), piece);
    // The tolerance has to stay smaller than the distance between target and threshold. For 0.785
    // the score ends below 0.787, and for 0.815 above 0.813, so both stay clear of 0.8.
    if (std::abs(score - target) < 0.002) return frame;
    (score < target ? low : high) = weight;
  }
  // Records the failure and still returns the last frame, so the remaining edges are tried too.
  ADD_FAILURE() << "no blend scores " << target << " for " << edge.name;
  return frame;
}

const std::vector<Edge>& edges() {
  using R = const SceneImageRecognizer&;
  using F = const Frame&;
  // The canceling window stands here twice, as either button alone can make it true. The status
  // has margin 0 because its region already begins 3 pixels above and left of the place: 95 − 92
  // and 53 − 50. The move screen is left out, as its threshold is another one.
  static const std::vector<Edge> list = {
      {"selection_timer",
       ScenePiece::SELECTION_TIMER,
       {23, 57, 863, 897},
       3,
       {863, 23},
       [](R r, F f) { return r.recognize_selection_timer(f); }},
      {"selection_complete_button",
       ScenePiece::SELECTION_BUTTON,
       {878, 908, 221, 251},
       3,
       {221, 878},
       [](R r, F f) { return r.recognize_selection_complete_button(f); }},
      {"selection_complete",
       ScenePiece::SELECTION_COMPLETE,
       {885, 930, 265, 695},
       3,
       {265, 885},
       [](R r, F f) { return r.recognize_selection_complete(f); }},
      {"command",
       ScenePiece::ICON_ESCAPE_RIGHT_HALF,
       {965, 1031, 1522, 1555},
       3,
       {1522, 965},
       [](R r, F f) { return r.recognize_command(f); }},
      {"command_pokemon",
       ScenePiece::ABILITY_LABEL,
       {750, 780, 781, 900},
       3,
       {781, 750},
       [](R r, F f) { return r.recognize_command_pokemon(f); }},
      {"canceling yes",
       ScenePiece::CANCELING_YES,
       {580, 640, 1300, 1600},
       3,
       {1300, 580},
       [](R r, F f) { return r.recognize_command_canceling_window(f); }},
      {"canceling no",
       ScenePiece::CANCELING_NO,
       {660, 720, 1300, 1600},
       3,
       {1300, 660},
       [](R r, F f) { return r.recognize_command_canceling_window(f); }},
      {"status",
       ScenePiece::STATUS_02,
       {92, 148, 50, 250},
       0,
       {53, 95},
       [](R r, F f) { return r.recognize_status(f); }},
      {"cancel_icon(RIGHT_BOTTOM)",
       ScenePiece::ICON_BUTTON_B,
       {1016, 1060, 1728, 1792},
       3,
       {1728, 1016},
       [](R r, F f) { return r.recognize_cancel_icon(f, IconPosition::RIGHT_BOTTOM); }},
      {"cancel_icon(CENTER_BOTTOM)",
       ScenePiece::ICON_BUTTON_B,
       {996, 1040, 816, 880},
       3,
       {816, 996},
       [](R r, F f) { return r.recognize_cancel_icon(f, IconPosition::CENTER_BOTTOM); }},
  };
  return list;
}

TEST(Thresholds, ScoresJustAboveOrBelowPointEightDecideTheTests) {
  for (const auto& edge : edges()) {
    EXPECT_FALSE(edge.run(shipped_recognizer(), frame_scoring(0.785, edge))) << edge.name;
    EXPECT_TRUE(edge.run(shipped_recognizer(), frame_scoring(0.815, edge))) << edge.name;
  }
}

TEST(Thresholds, TheMoveScreenNeedsMoreThanPointNinetyFive) {
  // The same region and place as the centre cancel icon, but with the Y piece.
  const Edge move{"command_move",
                  ScenePiece::ICON_BUTTON_Y,
                  {996, 1040, 816, 880},
                  3,
                  {816, 996},
                  [](const SceneImageRecognizer& r, const Frame& f) { return r.recognize_command_move(f); }};
  // This score and the next would pass a threshold of 0.8, so the refusals show that the move
  // screen has a stricter one.
  EXPECT_FALSE(move.run(shipped_recognizer(), frame_scoring(0.815, move)));
  EXPECT_FALSE(move.run(shipped_recognizer(), frame_scoring(0.9, move)));
  EXPECT_FALSE(move.run(shipped_recognizer(), frame_scoring(0.945, move)));
  EXPECT_TRUE(move.run(shipped_recognizer(), frame_scoring(0.96, move)));
}

// A score exactly at a threshold passes the two selection tests only. (match_template computes
// in single precision, so a real score is never exactly 0.8; the rule is shown on its own.)
TEST(Thresholds, AtExactlyTheValueOnlyAnInclusiveThresholdAccepts) {
  // The second pair of parentheses is needed: the preprocessor would take the comma inside the
  // braces as a separator of macro arguments.
  EXPECT_TRUE((Threshold{0.8, true}.accepts(0.8)));
  EXPECT_FALSE((Threshold{0.8, false}.accepts(0.8)));
  EXPECT_FALSE((Threshold{0.95, false}.accepts(0.9)));
}

// A recognizer over a folder holding only the given shipped pieces.
class PartialPieces {
 public:
  explicit PartialPieces(std::initializer_list<ScenePiece> present) {
    const auto shipped = ImageLoaderFactory().scene();
    for (const ScenePiece piece : present) {
      // The file name is kept, since the loader finds a piece by its name in the folder.
      fs::copy_file(shipped.file(piece), directory_.path() / shipped.file(piece).filename());
    }
  }
  // Pieces are read when a test first needs them, not here, so this object and its folder have to
  // outlive the recognizer.
  SceneImageRecognizer recognizer() const { return SceneImageRecognizer(SceneImageLoader(directory_.path())); }

 private:
  testing::TempDir directory_;
};

// No offset and a fixed seed, so the element lies exactly at its place.
Frame screen(Screen screen) { return sim::capture(sim::draw_screen(screen, {.seed = 2})); }

TEST(Alternatives, TheNoButtonIsLookedAtOnlyWhenTheYesButtonFails) {
  // The missing No piece serves as a probe: an exception shows that the recognizer went on to it,
  // and a plain true that it did not.
  const PartialPieces pieces{ScenePiece::CANCELING_YES};
  const auto recognizer = pieces.recognizer();
  EXPECT_TRUE(recognizer.recognize_command_canceling_window(screen(Screen::CANCELING_YES)));
  EXPECT_THAT([&] { recognizer.recognize_command_canceling_window(screen(Screen::CANCELING_NO)); },
              ::testing::ThrowsMessage<std::runtime_error>(::testing::HasSubstr("canceling-no.webp")));
}

TEST(Alternatives, StatusPiecesAreTriedInOrderUntilOnePasses) {
  const PartialPieces pieces{ScenePiece::STATUS_01, ScenePiece::STATUS_02};
  const auto recognizer = pieces.recognizer();
  // Returns at the first piece. The next screen needs the second, and the third screen fails both
  // and so reaches the missing status-03.
  EXPECT_TRUE(recognizer.recognize_status(screen(Screen::STATUS_01)));
  EXPECT_TRUE(recognizer.recognize_status(screen(Screen::STATUS_02)));
  EXPECT_THAT([&] { recognizer.recognize_status(screen(Screen::STATUS_03)); },
              ::testing::ThrowsMessage<std::runtime_error>(::testing::HasSubstr("status-03.webp")));
}

TEST(MissingPieces, FailTheirTestWithAnErrorNamingTheFile) {
  testing::TempDir directory;
  // Present but unreadable, while the other pieces are absent; both cases have to give the same
  // kind of error with the full path.
  std::ofstream(directory.path() / "selection-timer.webp") << "not an image";
  const SceneImageRecognizer recognizer{SceneImageLoader(directory.path())};
  const Frame frame = screen(Screen::SELECTION);
  // Where a test has alternatives, the file named is the first one tried: canceling-yes before
  // canceling-no, and status-01 before the other two.
  const struct {
    std::function<void()> run;
    std::string file;
  } cases[] = {
      {[&] { recognizer.recognize_selection_timer(frame); }, "selection-timer.webp"},
      {[&] { recognizer.recognize_selection_complete_button(frame); }, "selection-button.webp"},
      {[&] { recognizer.recognize_selection_complete(frame); }, "selection-complete.webp"},
      {[&] { recognizer.recognize_command(frame); }, "icon-escape-right-half.webp"},
      {[&] { recognizer.recognize_command_move(frame); }, "icon-button-y.webp"},
      {[&] { recognizer.recognize_command_pokemon(frame); }, "ability-label.webp"},
      {[&] { recognizer.recognize_command_canceling_window(frame); }, "canceling-yes.webp"},
      {[&] { recognizer.recognize_status(frame); }, "status-01.webp"},
      {[&] { recognizer.recognize_cancel_icon(frame, IconPosition::RIGHT_BOTTOM); }, "icon-button-b.webp"},
  };
  for (const auto& [run, file] : cases) {
    EXPECT_THAT(run,
                ::testing::ThrowsMessage<std::runtime_error>(::testing::HasSubstr((directory.path() / file).string())));
  }
}

class InformationView : public ::testing::Test {
 protected:
  // Both rows are included; rowRange excludes its end, hence the + 1. Rows painted earlier stay
  // painted, so calls add up within a test.
  void paint_rows(int first, int last, const cv::Scalar& colour = BORDER) {
    frame.rowRange(first, last + 1).setTo(colour);
  }

  // In the order blue, green, red, as OpenCV stores colours. It is static because a default
  // argument cannot use a member of the object.
  static inline const cv::Scalar BORDER{32, 214, 240};
  Frame frame{support::FRAME_HEIGHT, support::FRAME_WIDTH, CV_8UC3, cv::Scalar(120, 120, 120)};
};

TEST_F(InformationView, BottomThreeBorderRowsSuffice) {
  paint_rows(1077, 1079);
  EXPECT_TRUE(recognize_information_view(frame));
}

TEST_F(InformationView, TopAndBottomRowsSufficeWithoutRow1077) {
  paint_rows(0, 0);
  paint_rows(1078, 1079);
  EXPECT_TRUE(recognize_information_view(frame));
}

TEST_F(InformationView, OneBorderRowAloneOrOnePixelOffIsNotEnough) {
  paint_rows(0, 0);
  EXPECT_FALSE(recognize_information_view(frame)) << "top row only";
  // Row 0 is still painted, so both accepted patterns, the bottom three rows and the top row with
  // the last two, would now hold. Both need row 1079, and a single pixel there is enough to break
  // them.
  paint_rows(1077, 1079);
  frame.at<cv::Vec3b>(1079, 1919) = cv::Vec3b(65, 214, 240);  // blue just above the range
  EXPECT_FALSE(recognize_information_view(frame)) << "one pixel of the last row outside";
}

TEST_F(InformationView, IncludesBothBoundsOfTheColourRange) {
  // Row 1077 has the lowest accepted value of each channel and the two rows below it the highest,
  // so an exclusive comparison at either end would fail here.
  paint_rows(1077, 1077, cv::Scalar(0, 192, 224));
  paint_rows(1078, 1079, cv::Scalar(64, 236, 255));
  EXPECT_TRUE(recognize_information_view(frame));
  // Green 237 is one above the upper bound. The other rows still match, but without row 1078
  // neither pattern is complete.
  paint_rows(1078, 1078, cv::Scalar(64, 237, 255));
  EXPECT_FALSE(recognize_information_view(frame));
}

}  // namespace
}  // namespace arenavox::services::images
