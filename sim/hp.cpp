/*
 * Draws the opponent's HP gauge into a frame and works out the HP value to show at a given step.
 * draw_opponent_hp_gauge takes the bar's place from the scene and its filled width and colour from
 * the ratio, while hp_at computes a value over time from a list of changes. The functions keep no
 * state.
 */
#include "sim/hp.hpp"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

namespace arenavox::sim {

namespace {

const cv::Scalar FRAME_COLOUR(236, 238, 232);
const cv::Scalar GAP_COLOUR(46, 42, 40);
const cv::Scalar EMPTY_COLOUR(66, 60, 56);
const cv::Scalar PLATE_COLOUR(52, 46, 44);
const cv::Scalar GREEN(72, 214, 62);
const cv::Scalar YELLOW(34, 196, 246);
const cv::Scalar RED(56, 48, 228);

// The frame is two pixels, the gap one, on every side of the bar; the plate reaches further.
constexpr int FRAME_WIDTH = 2;
constexpr int GAP_WIDTH = 1;
constexpr int PLATE_MARGIN = 10;

// Clipped to the frame, so a region reaching past its edge is drawn in part.
void fill(cv::Mat& frame, const support::Region& region, const cv::Scalar& colour) {
  cv::rectangle(frame, region.rect() & cv::Rect(0, 0, frame.cols, frame.rows), colour, cv::FILLED);
}

}  // namespace

support::Region opponent_hp_bar_rect(domains::HpScene scene) {
  return scene == domains::HpScene::COMMAND ? support::Region{155, 155 + HP_BAR_ROWS, 1539, 1539 + HP_BAR_COLUMNS}
                                            : support::Region{91, 91 + HP_BAR_ROWS, 1559, 1559 + HP_BAR_COLUMNS};
}

cv::Scalar opponent_hp_colour(double ratio) {
  if (ratio > 0.5) return GREEN;
  if (ratio >= 0.2) return YELLOW;
  return RED;
}

int opponent_hp_filled_columns(double ratio) {
  // Written as a negation so that NaN gives 0 too.
  if (!(ratio > 0)) return 0;
  // Any HP left shows as one column at least.
  return std::max(1, static_cast<int>(std::lround(std::min(ratio, 1.0) * HP_BAR_COLUMNS)));
}

void draw_opponent_hp_gauge(cv::Mat& frame, domains::HpScene scene, double ratio) {
  const support::Region bar = opponent_hp_bar_rect(scene);
  // Each fill covers the middle of the one before, so the order must stay from the outside in. The
  // plate reaches 1 + 2 + 10 = 13 pixels beyond the bar, the frame 3 and the gap 1.
  fill(frame, bar.widened(GAP_WIDTH + FRAME_WIDTH + PLATE_MARGIN), PLATE_COLOUR);
  fill(frame, bar.widened(GAP_WIDTH + FRAME_WIDTH), FRAME_COLOUR);
  fill(frame, bar.widened(GAP_WIDTH), GAP_COLOUR);
  fill(frame, bar, EMPTY_COLOUR);
  const int filled = opponent_hp_filled_columns(ratio);
  if (filled > 0) fill(frame, {bar.top, bar.bottom, bar.left, bar.left + filled}, opponent_hp_colour(ratio));
}

double hp_at(double from, std::span<const HpChange> changes, int step) {
  double value = from;
  for (const HpChange& change : changes) {
    if (step < change.start) break;
    // Counts the start frame as the first step. From 100 with a change {10, 4, 50}, step 10 gives
    // 100 - 50 * 1 / 4 = 87.5 and step 13, where done is 4, gives 50.
    const int done = step - change.start + 1;
    if (done < change.frames) return value + (change.to - value) * done / change.frames;
    value = change.to;
  }
  return value;
}

}  // namespace arenavox::sim
