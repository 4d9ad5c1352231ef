/*
 * Checks the simulated screens at pixel level: one seed must give one frame, a piece must land
 * unscaled at its place plus the offset, and the selection background must keep its icon places
 * light after noise and JPEG. The pieces are tested for size and contrast, which template matching
 * depends on, and the capture step for closeness and repeatability. Exact comparisons go through
 * identical().
 */
#include "sim/screens.hpp"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "sim/capture.hpp"

namespace arenavox::sim {
namespace {

// Size and type are compared first because cv::norm throws on matrices that differ in either. A
// largest difference of 0 then means that each channel of each pixel agrees.
bool identical(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

TEST(Screens, AreFullFramesDeterministicFromTheirSeed) {
  for (const Screen screen : all_screens()) {
    SCOPED_TRACE(name(screen));
    const auto frame = draw_screen(screen, {.seed = 5});
    EXPECT_EQ(frame.type(), CV_8UC3);
    EXPECT_EQ(frame.cols, support::FRAME_WIDTH);
    EXPECT_EQ(frame.rows, support::FRAME_HEIGHT);
    EXPECT_TRUE(identical(frame, draw_screen(screen, {.seed = 5})));
  }
  // A neighbouring seed must change the picture, otherwise the equality above could hold for a
  // background that ignores its seed.
  EXPECT_FALSE(identical(battle_background(5), battle_background(6)));
  EXPECT_FALSE(identical(selection_background(5), selection_background(6)));
  EXPECT_FALSE(identical(information_background(5), information_background(6)));
}

TEST(Screens, DrawEachPieceExactlyAtItsPlaceMovedByTheOffset) {
  // The two parts differ in sign and size, so a swapped axis or a wrong sign would move the piece
  // away from the expected place.
  const Offset offset{-3, 2};
  const auto frame = draw_screen(Screen::SELECTION, {.seed = 2, .offset = offset});
  const cv::Mat timer = scene_piece(ScenePiece::SELECTION_TIMER);
  const cv::Point place = piece_place(ScenePiece::SELECTION_TIMER) + cv::Point(offset.dx, offset.dy);
  EXPECT_TRUE(identical(frame(cv::Rect(place, timer.size())), timer));
}

TEST(SelectionBackground, LeavesTheSixIconPlacesEmptyEvenAfterCapture) {
  const auto frame = capture(selection_background(9), {.noise_sigma = 2.0, .seed = 9});
  for (const support::Region& place : OPPONENT_ICON_PLACES) {
    // The rows that tell an empty place: all but the first and last three.
    const cv::Mat inner = frame(cv::Range(place.top + 3, place.bottom - 3), cv::Range(place.left, place.right));
    cv::Mat inside;
    // inRange includes both limits and needs all three channels within 208 to 240, so a single
    // pixel outside them leaves the count below total().
    cv::inRange(inner, cv::Scalar::all(208), cv::Scalar::all(240), inside);
    EXPECT_EQ(cv::countNonZero(inside), static_cast<int>(inside.total())) << "place at row " << place.top;
  }
}

TEST(ScenePieces, AreTexturedAndSmallEnoughForTheirRegions) {
  struct Case {
    ScenePiece piece;
    cv::Size largest;  // the region widened by its margin
  };
  const Case cases[] = {
      {ScenePiece::SELECTION_TIMER, {40, 40}},     {ScenePiece::SELECTION_BUTTON, {36, 36}},
      {ScenePiece::SELECTION_COMPLETE, {436, 51}}, {ScenePiece::ICON_ESCAPE_RIGHT_HALF, {39, 72}},
      {ScenePiece::ICON_BUTTON_Y, {70, 50}},       {ScenePiece::ICON_BUTTON_B, {70, 50}},
      {ScenePiece::ABILITY_LABEL, {125, 36}},      {ScenePiece::CANCELING_YES, {306, 66}},
      {ScenePiece::CANCELING_NO, {306, 66}},       {ScenePiece::STATUS_01, {200, 56}},
      {ScenePiece::STATUS_02, {200, 56}},          {ScenePiece::STATUS_03, {200, 56}},
  };
  for (const auto& [piece, largest] : cases) {
    SCOPED_TRACE(repository::images::SceneImageLoader::file_stem(piece));
    const cv::Mat image = scene_piece(piece);
    EXPECT_EQ(image.type(), CV_8UC3);
    EXPECT_LE(image.cols, largest.width);
    EXPECT_LE(image.rows, largest.height);
    cv::Scalar mean, deviation;
    cv::meanStdDev(image, mean, deviation);
    // Index 1 is the green channel in OpenCV's BGR order; the spread of the other two is not
    // tested.
    EXPECT_GT(deviation[1], 30.0) << "a flat piece cannot be scored by normalised correlation";
  }
}

TEST(Capture, JpegRoundTripStaysCloseAndNoiseFollowsTheSeed) {
  const auto frame = draw_screen(Screen::COMMAND, {.seed = 4});
  const auto jpeg = capture(frame);
  // 38 dB corresponds to a root mean square error of about 255 / 79.4 = 3.2 levels.
  EXPECT_GT(cv::PSNR(frame, jpeg), 38.0);
  // JPEG is switched off so that the comparison sees the noise alone.
  EXPECT_TRUE(identical(capture(frame, {.noise_sigma = 2.0, .jpeg = false, .seed = 1}),
                        capture(frame, {.noise_sigma = 2.0, .jpeg = false, .seed = 1})));
  EXPECT_FALSE(identical(capture(frame, {.noise_sigma = 2.0, .jpeg = false, .seed = 1}),
                         capture(frame, {.noise_sigma = 2.0, .jpeg = false, .seed = 2})));
}

}  // namespace
}  // namespace arenavox::sim
