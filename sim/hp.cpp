/*
 * Paints the opponent's HP gauge for a given ratio and, separately, computes an HP value that
 * moves over time. Drawing takes the bar's place, filled width and colour from the three helpers,
 * so these can also be asked for what a drawn frame should show. No state is kept between calls.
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

void fill(cv::Mat& frame, const cv::Rect& rect, const cv::Scalar& colour) {
  // Clipping to the frame lets a panel that sticks out be drawn in part.
  cv::rectangle(frame, rect & cv::Rect(0, 0, frame.cols, frame.rows), colour, cv::FILLED);
}

cv::Rect grown(const cv::Rect& rect, int by) {
  return {rect.x - by, rect.y - by, rect.width + 2 * by, rect.height + 2 * by};
}

}  // namespace

cv::Rect opponent_hp_bar_rect(domains::HpScene scene) {
  return scene == domains::HpScene::COMMAND ? cv::Rect(1539, 155, HP_BAR_COLUMNS, HP_BAR_ROWS)
                                            : cv::Rect(1559, 91, HP_BAR_COLUMNS, HP_BAR_ROWS);
}

cv::Scalar opponent_hp_colour(double ratio) {
  if (ratio > 0.5) return GREEN;
  if (ratio >= 0.2) return YELLOW;
  return RED;
}

int opponent_hp_filled_columns(double ratio) {
  // The negated test also sends NaN to zero columns, along with negative ratios.
  if (!(ratio > 0)) return 0;
  // Any HP left shows as one column at least.
  return std::max(1, static_cast<int>(std::lround(std::min(ratio, 1.0) * HP_BAR_COLUMNS)));
}

void draw_opponent_hp_gauge(cv::Mat& frame, domains::HpScene scene, double ratio) {
  const cv::Rect bar = opponent_hp_bar_rect(scene);
  // Painted from the outside in, each layer covering the middle of the last: the margins around
  // the bar are 13, 3 and 1 pixels.
  fill(frame, grown(bar, GAP_WIDTH + FRAME_WIDTH + PLATE_MARGIN), PLATE_COLOUR);
  fill(frame, grown(bar, GAP_WIDTH + FRAME_WIDTH), FRAME_COLOUR);
  fill(frame, grown(bar, GAP_WIDTH), GAP_COLOUR);
  fill(frame, bar, EMPTY_COLOUR);
  const int filled = opponent_hp_filled_columns(ratio);
  if (filled > 0) fill(frame, {bar.x, bar.y, filled, bar.height}, opponent_hp_colour(ratio));
}

double hp_at(double from, std::span<const HpChange> changes, int step) {
  double value = from;
  for (const HpChange& change : changes) {
    // Stopping at the first change that has not begun is right only while the changes are sorted
    // by start.
    if (step < change.start) break;
    const int done = step - change.start + 1;
    // The start frame already counts as one step: 100 to 40 over 3 frames from frame 5 gives 80,
    // 60 and 40 at frames 5, 6 and 7. With one frame or fewer the value jumps at once and nothing
    // is divided.
    if (done < change.frames) return value + (change.to - value) * done / change.frames;
    value = change.to;
  }
  return value;
}

}  // namespace arenavox::sim
