/*
 * Draws the player's HP numbers at their two places in simulated battle frames and checks which
 * fractions the HP reader returns, keyed by place. Frames are painted first and captured last,
 * then handed to a reader whose coroutine is run to its end. A place that shows no complete
 * fraction, or that the frame does not contain, must be absent from the map, while a failure of
 * recognition must come out as an exception.
 */
#include "services/ocr/hp.hpp"

#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "services/ocr/engines.hpp"
#include "sim/capture.hpp"
#include "sim/fonts.hpp"
#include "sim/screens.hpp"
#include "sim/text.hpp"
#include "support/async_test.hpp"
#include "support/printers.hpp"

namespace arenavox::services::ocr {
namespace {

using domains::Fraction;
using domains::HpScene;

// A battle frame with the player's HP plate at both places, holding `texts` where given.
support::Frame frame_with(const std::map<HpScene, std::string>& texts) {
  support::Frame frame = sim::battle_background(5);
  for (const HpScene scene : {HpScene::COMMAND, HpScene::MOVE}) {
    const support::Region region = sim::ally_hp_rect(scene);
    // Both plates are painted even without a text, so a missing entry means an empty plate and not
    // bare scenery. The text is drawn as given, which allows incomplete ones such as "123/".
    sim::fill_panel(frame, region, {44, 38, 34}, 9);
    if (const auto text = texts.find(scene); text != texts.end()) {
      sim::Typeface::noto_sans_cjk_bold().draw(frame, text->second, {region.left + 10, region.top + 3}, 30,
                                               sim::WHITE_TEXT);
    }
  }
  // Capturing comes last, so that the numbers go through it together with their surroundings.
  return sim::capture(frame);
}

AllyHpMap read(const AllyHpReader& reader, const support::Frame& frame) {
  return testing::run_async(reader.read(frame));
}

TEST(AllyHpReaderTest, ReadsEachPlaceThatShowsAFraction) {
  const auto reader = AllyHpReader::of_win_ocr();
  struct Case {
    std::string what;
    std::map<HpScene, std::string> texts;
    AllyHpMap expected;
  };
  // "123/" gives no entry but must not cost the other place its 7/31. 0/0 must be reported as a
  // value, distinct from a place with no entry.
  const std::vector<Case> cases = {
      {"the command place alone", {{HpScene::COMMAND, "123/156"}}, {{HpScene::COMMAND, {123, 156}}}},
      {"both places",
       {{HpScene::COMMAND, "45/67"}, {HpScene::MOVE, "98/156"}},
       {{HpScene::COMMAND, {45, 67}}, {HpScene::MOVE, {98, 156}}}},
      {"no denominator", {{HpScene::COMMAND, "123/"}, {HpScene::MOVE, "7/31"}}, {{HpScene::MOVE, {7, 31}}}},
      {"0/0 is a fraction", {{HpScene::MOVE, "0/0"}}, {{HpScene::MOVE, {0, 0}}}},
      {"nothing shown", {}, {}},
  };
  // One reader serves the cases in turn, so a fraction kept from the frame before would appear as
  // a wrong or surplus entry; the last case, with nothing shown, would expose it too.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(read(*reader, frame_with(c.texts)), c.expected);
  }
}

TEST(AllyHpReaderTest, TheSimulatorsNumbersReadAtTheirPlaces) {
  support::Frame frame = sim::battle_background(6);
  for (const auto& [scene, hp] :
       {std::pair{HpScene::COMMAND, Fraction{29, 100}}, {HpScene::MOVE, Fraction{187, 187}}}) {
    sim::fill_panel(frame, sim::ally_hp_rect(scene), {44, 38, 34}, 4);
    sim::draw_ally_hp(frame, scene, hp, {2, -1});
  }
  // The reader is a temporary, but it lives until the full expression ends, by which time the read
  // has completed.
  EXPECT_EQ(read(*AllyHpReader::of_win_ocr(), sim::capture(frame)),
            (AllyHpMap{{HpScene::COMMAND, {29, 100}}, {HpScene::MOVE, {187, 187}}}));
}

// Numbers that faces lighter or narrower than ours lost to the white mask's cut edges before
// the prepared image was blurred: 7 read as 1, 8 as 3.
TEST(AllyHpReaderTest, ReadsNumbersDrawnInOtherFaces) {
  // Each of the six fractions holds a 7 or an 8. A misreading such as 1/1 for 7/7 is still a
  // well-formed fraction, so only comparing the exact values reveals it.
  const struct {
    std::string font;
    Fraction command, move;
  } cases[] = {
      {"bizud-pgothic", {8, 21}, {27, 60}},
      {"noto-demilight-soft", {73, 73}, {784, 928}},
      {"bizud-gothic-bold", {7, 7}, {47, 170}},
  };
  const auto reader = AllyHpReader::of_win_ocr();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.font);
    support::Frame frame = sim::battle_background(7);
    for (const auto& [scene, hp] : {std::pair{HpScene::COMMAND, c.command}, {HpScene::MOVE, c.move}}) {
      sim::fill_panel(frame, sim::ally_hp_rect(scene), {44, 38, 34}, 5);
      sim::draw_ally_hp(frame, scene, hp, {1, 1}, &sim::typeface_of(sim::game_font(c.font)));
    }
    EXPECT_EQ(read(*reader, sim::capture(frame)), (AllyHpMap{{HpScene::COMMAND, c.command}, {HpScene::MOVE, c.move}}));
  }
}

TEST(AllyHpReaderTest, TheEmptyReaderReadsNothing) {
  EXPECT_TRUE(read(*AllyHpReader::of_no_engine(), frame_with({{HpScene::COMMAND, "123/156"}})).empty());
  // Without an engine even an empty frame is no error.
  EXPECT_TRUE(read(*AllyHpReader::of_no_engine(), support::Frame()).empty());
}

TEST(AllyHpReaderTest, FramesWithoutThePlacesGiveNoEntry) {
  const support::Frame good = frame_with({{HpScene::COMMAND, "123/156"}, {HpScene::MOVE, "98/156"}});
  cv::Mat grey;
  // The grey frame keeps the full size, so only its channel count sets it apart from a readable
  // one.
  cv::extractChannel(good, grey, 0);
  const std::vector<std::pair<std::string, cv::Mat>> frames = {
      {"empty", cv::Mat()},
      {"one channel", grey},
      {"cut off above the move place", good(cv::Rect(0, 0, 1920, 1000))},
  };
  const auto reader = AllyHpReader::of_win_ocr();
  // The first 1000 rows still contain the command place, so its fraction is read although the move
  // place is cut off. Each place is judged by itself, not the frame as a whole.
  EXPECT_EQ(read(*reader, frames[2].second), (AllyHpMap{{HpScene::COMMAND, {123, 156}}}));
  // Leaves out the third frame, which does give an entry and was checked just above.
  for (const auto& [what, image] : std::span(frames).first(2)) {
    SCOPED_TRACE(what);
    EXPECT_TRUE(read(*reader, image).empty());
  }
}

TEST(AllyHpReaderTest, AFailingOcrCallFailsTheRead) {
  const support::Frame frame = frame_with({{HpScene::COMMAND, "123/156"}});
  // No model exists for this language. The error has to reach the caller, because an empty map
  // would look the same as a frame that shows no numbers.
  EXPECT_THROW(read(*AllyHpReader::of_win_ocr("xx"), frame), LanguageUnavailableError);
  // The failure belongs to that read alone.
  EXPECT_EQ(read(*AllyHpReader::of_win_ocr(), frame), (AllyHpMap{{HpScene::COMMAND, {123, 156}}}));
}

}  // namespace
}  // namespace arenavox::services::ocr
