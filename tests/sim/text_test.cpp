/*
 * Draws simulated game text into black images and checks where the pixels land and whether the
 * text reader's own colour masks keep them. The measuring and drawing of glyphs come first, then
 * the placed texts that rest on them, then the panel fill and the JPEG step. Expected places come
 * from the same rect functions that the drawing code publishes, so a text that spills over its
 * region shows up as a count outside it.
 */
#include "sim/text.hpp"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "services/ocr/common.hpp"

namespace arenavox::sim {
namespace {

namespace ocr = services::ocr;
using domains::Fraction;
using domains::HpScene;
using domains::MoveScene;

cv::Mat black_frame() { return cv::Mat::zeros(1080, 1920, CV_8UC3); }

// Pixels that differ from black outside `region`.
int drawn_outside(const cv::Mat& frame, const support::Region& region) {
  // The clone keeps the caller's frame intact, since the region is still read from it after this
  // check.
  cv::Mat outside = frame.clone();
  // Indexing by a rectangle gives a view onto the clone's pixels, so this blanks the region in
  // place.
  outside(region.rect()).setTo(cv::Scalar::all(0));
  // countNonZero takes one channel only, hence the reshape. It counts channel values, so one white
  // pixel outside adds 3; callers rely only on zero meaning that nothing spilled.
  return cv::countNonZero(outside.reshape(1));
}

TEST(TypefaceTest, AdvancesByTheEmForFullWidthCharacters) {
  const Typeface& typeface = Typeface::noto_sans_cjk_bold();
  // A full-width character advances by exactly the font size, so three of them at size 30 give 90,
  // and the ideographic space counts like a glyph.
  EXPECT_EQ(typeface.width("あ", 40), 40);
  EXPECT_EQ(typeface.width("\u3000", 40), 40);
  EXPECT_EQ(typeface.width("相手の", 30), 90);
  EXPECT_EQ(typeface.width("", 30), 0);
}

TEST(TypefaceTest, DrawsClippedToTheImage) {
  cv::Mat image = cv::Mat::zeros(30, 30, CV_8UC3);
  // Four glyphs of 40 starting at x = -20 reach to 140, past both sides of an image 30 wide. The
  // advance is still 4 × 40 = 160, because clipping affects the pixels and not the layout.
  const int advance = Typeface::noto_sans_cjk_bold().draw(image, "ああああ", {-20, -10}, 40, WHITE_TEXT);
  EXPECT_EQ(advance, 160);
  EXPECT_GT(cv::countNonZero(ocr::mask_background_for_white_text(image)), 0);
  cv::Mat grey_image = cv::Mat::zeros(30, 30, CV_8UC1);
  // A single-channel image is refused with an exception.
  EXPECT_THROW(Typeface::noto_sans_cjk_bold().draw(grey_image, "あ", {0, 0}, 20, WHITE_TEXT), std::invalid_argument);
}

TEST(GameTextTest, EachKindIsDrawnInsideItsRegionInItsColours) {
  struct Case {
    const char* name;
    support::Region region;
    // A plain function pointer takes only lambdas without captures, so each case spells out its
    // scene, slot and text itself.
    void (*draw)(cv::Mat&);
    ocr::TextColor color;  // the reader's mask that must keep the text
  };
  // The fractions are chosen for their colour: 8 of 16 gives yellow and 0 of 64 gives red, so
  // those cases need the wider masks.
  const Case cases[] = {
      {"hp command", ally_hp_rect(HpScene::COMMAND),
       [](cv::Mat& f) {
         draw_ally_hp(f, HpScene::COMMAND, Fraction{999, 999});
       },
       ocr::TextColor::WHITE},
      {"hp move", ally_hp_rect(HpScene::MOVE),
       [](cv::Mat& f) {
         draw_ally_hp(f, HpScene::MOVE, Fraction{1, 1});
       },
       ocr::TextColor::WHITE},
      {"move name slot 3", move_name_rect(MoveScene::COMMAND, 3),
       [](cv::Mat& f) { draw_move_name(f, MoveScene::COMMAND, 3, "ハイパーボイス", false); }, ocr::TextColor::GRAY},
      {"pokemon screen name", move_name_rect(MoveScene::POKEMON, 2),
       [](cv::Mat& f) { draw_move_name(f, MoveScene::POKEMON, 2, "ウェーブタックル", false); }, ocr::TextColor::GRAY},
      {"pp yellow", move_pp_rect(MoveScene::COMMAND, 1),
       [](cv::Mat& f) {
         draw_move_pp(f, MoveScene::COMMAND, 1, Fraction{8, 16});
       },
       ocr::TextColor::WHITE_AND_YELLOW},
      {"pp red", move_pp_rect(MoveScene::POKEMON, 3),
       [](cv::Mat& f) {
         draw_move_pp(f, MoveScene::POKEMON, 3, Fraction{0, 64});
       },
       ocr::TextColor::WHITE_AND_YELLOW_AND_RED},
      {"battle log", battle_log_rect(),
       [](cv::Mat& f) {
         draw_battle_log(f, {{{{"相手の"}, {"パオジアンの", YELLOW_TEXT}}, "あいて"}, {{{"急所に"}}, ""}});
       },
       ocr::TextColor::WHITE_AND_YELLOW},
  };
  // Each case gets a new black frame, so pixels left by one text cannot satisfy or fail the next.
  for (const Case& c : cases) {
    cv::Mat frame = black_frame();
    c.draw(frame);
    EXPECT_EQ(drawn_outside(frame, c.region), 0) << c.name;
    // Some glyph pixels must survive the mask, not merely be drawn; a text in the wrong colour
    // would leave the region nearly empty.
    EXPECT_GT(cv::countNonZero(ocr::mask_background(frame(c.region.rect()), c.color).reshape(1)), 40) << c.name;
  }
}

TEST(GameTextTest, PpColourFollowsThePpLeft) {
  // Yellow starts at exactly half: 9 of 16 is still white and 8 of 16 is not. Red is checked at
  // zero.
  EXPECT_EQ(pp_colour({16, 16}), WHITE_TEXT);
  EXPECT_EQ(pp_colour({9, 16}), WHITE_TEXT);
  EXPECT_EQ(pp_colour({8, 16}), YELLOW_TEXT);
  EXPECT_EQ(pp_colour({0, 16}), RED_TEXT);
  // Yellow and red are only kept by the masks that include them.
  EXPECT_EQ(cv::countNonZero(ocr::mask_background_for_white_text(cv::Mat(1, 1, CV_8UC3, YELLOW_TEXT))), 0);
  EXPECT_EQ(cv::countNonZero(ocr::mask_background_for_white_yellow_text(cv::Mat(1, 1, CV_8UC3, RED_TEXT))), 0);
}

TEST(GameTextTest, HighlightedMoveHasDarkTextThatInvertsIntoTheGrayMask) {
  cv::Mat frame = black_frame();
  const support::Region region = move_name_rect(MoveScene::COMMAND, 0);
  // The panel has to be filled before the name is drawn, or it would cover the text.
  fill_panel(frame, region, HIGHLIGHT_FILL, 7);
  draw_move_name(frame, MoveScene::COMMAND, 0, "じしん", true);
  // Subtracting from 255 turns the dark letters light and the bright fill dark, which brings
  // highlighted text within reach of the mask used for ordinary names.
  const cv::Mat inverted = cv::Scalar::all(255) - frame(region.rect());
  const int text = cv::countNonZero(ocr::mask_background_for_gray_text(inverted));
  EXPECT_GT(text, 100);
  EXPECT_LT(text, region.rect().area() / 4);  // the inverted yellow fill stays out
}

TEST(GameTextTest, RubyStandsInTheBandAboveItsLine) {
  cv::Mat frame = black_frame();
  // Only the second line carries a ruby; the first passes an empty string for it.
  draw_general_log(frame, {{{{"あ"}}, ""}, {{{"降参が"}}, "こうさん"}});
  const support::Region box = general_log_rect();
  // The second line's ruby band: rows 49 to 65 of the reader's cut, which starts 16 rows down.
  const cv::Rect band = support::Region{box.top + 16 + 49, box.top + 16 + 65, box.left, box.right}.rect();
  // The top 16 rows are where a ruby of the first line would stand. They must stay empty, which
  // also shows that the line's own glyphs do not rise into them.
  const cv::Rect first_band = support::Region{box.top, box.top + 16, box.left, box.right}.rect();
  EXPECT_GT(cv::countNonZero(ocr::mask_background_for_white_text(frame(band))), 0);
  EXPECT_EQ(cv::countNonZero(ocr::mask_background_for_white_text(frame(first_band))), 0);
}

TEST(FillPanelTest, IsGrainyAndRepeatable) {
  cv::Mat a = black_frame();
  cv::Mat b = black_frame();
  const support::Region region{100, 132, 100, 164};
  // Both frames get identical arguments, so the grain has to be reproducible and not drawn from a
  // changing random source.
  fill_panel(a, region, {40, 40, 40}, 5);
  fill_panel(b, region, {40, 40, 40}, 5);
  EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0.0);
  cv::Scalar mean, deviation;
  cv::meanStdDev(a(region.rect()), mean, deviation);
  // The grain must scatter around the requested value without shifting it, while the deviation
  // below proves that the fill is not flat.
  EXPECT_NEAR(mean[0], 40, 3);
  EXPECT_GT(deviation[0], 2);
  EXPECT_EQ(drawn_outside(a, region), 0);
}

TEST(JpegRoundTripTest, KeepsSizeAndTypeAndStaysClose) {
  cv::Mat frame = black_frame();
  draw_ally_hp(frame, HpScene::COMMAND, Fraction{123, 156});
  const cv::Mat decoded = jpeg_round_trip(frame);
  EXPECT_EQ(decoded.size(), frame.size());
  EXPECT_EQ(decoded.type(), CV_8UC3);
  // A difference of zero would mean that no lossy compression took place.
  EXPECT_GT(cv::norm(decoded, frame, cv::NORM_INF), 0.0);
  // NORM_L1 adds up all three channels while total() counts pixels, so the bound is an average
  // summed difference below 1 per pixel.
  EXPECT_LT(cv::norm(decoded, frame, cv::NORM_L1) / frame.total(), 1.0);
}

}  // namespace
}  // namespace arenavox::sim
