#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>

#include <opencv2/core.hpp>

#include "domains/hp.hpp"
#include "support/frame.hpp"
#include "support/region.hpp"

namespace arenavox::services::images {

// The filled fraction (0 to 1) of the opponent's HP bar at each place where one is on screen.
// A recognised empty bar is the entry 0; a place without a bar has no entry.
using OpponentHpMap = std::map<domains::HpScene, double>;

// Reads the opponent's HP bar at both places. Pure: no state, the frame is only read. A frame
// that is not 8-bit BGR of 1920×1080 (empty, one channel, another size) gives an empty map.
OpponentHpMap recognize_opponent_hps(const support::Frame& image);

// The steps of the reading, for its tests and tools.
namespace hp {

// Columns by which the bar area is narrowed on each side; the frame's side bands and gap lines
// add it back.
inline constexpr int GAUGE_OFFSET = 1;

// The bar area at each place: 36 rows, 278 columns.
constexpr support::Region gauge_position(domains::HpScene scene) {
  return scene == domains::HpScene::COMMAND ? support::Region{156, 192, 1540 + GAUGE_OFFSET, 1820 - GAUGE_OFFSET}
                                            : support::Region{92, 128, 1560 + GAUGE_OFFSET, 1840 - GAUGE_OFFSET};
}

// Every channel of every pixel of the frame's four bands is at least this.
inline constexpr int BORDER_MIN_EACH = 80;
// Every channel of every pixel of the four gap lines inside the frame is at most this.
inline constexpr int GAP_MAX_EACH = 184;
// The least difference of mean grey between a frame band and the gap line inside it.
inline constexpr double BORDER_GAP_MIN_DIFF = 50;
// The channel level that counts as no colour at all in the colour ratios.
inline constexpr int AVG_BACKGROUND = 64;
// Below this in every channel a pixel is background; above it in a channel, that channel is
// too bright for the bar colours that exclude it.
inline constexpr int MAX_BACKGROUND = 144;
inline constexpr double COLOR_THRESHOLD = 0.8;

enum class GaugeColor : std::uint8_t { GREEN, YELLOW, RED };
inline constexpr std::array<GaugeColor, 3> GAUGE_COLORS = {GaugeColor::GREEN, GaugeColor::YELLOW, GaugeColor::RED};

// Clamps to 0..1.
double limit_ratio(double value);
// How much a pixel looks like the bar colour, 0 to 1. Channels are taken as integers.
double green_ratio(int b, int g, int r);
double yellow_ratio(int b, int g, int r);
double red_ratio(int b, int g, int r);
double color_ratio(GaugeColor color, int b, int g, int r);
bool is_background(int b, int g, int r);

// The frame's bands and the gap lines inside them, one of each per side (top, bottom, left,
// right).
struct GaugeFrame {
  std::array<support::Region, 4> bands;
  std::array<support::Region, 4> gaps;
};
GaugeFrame gauge_frame(domains::HpScene scene);

// Whether the bar's light frame, with the dark gap inside it, is there. False when the image
// is not 8-bit BGR or does not hold the whole gauge.
bool recognize_hp_gauge(const cv::Mat& image, domains::HpScene scene);

// The filled fraction of the bar, or absent when there is no bar or its colours do not read.
std::optional<double> recognize_opponent_hp(const cv::Mat& image, domains::HpScene scene,
                                            double color_threshold = COLOR_THRESHOLD);

// Where `color` ends in the bar area `image`, as a number of its columns: the full width when
// the colour runs to the end, 0 when there is none. Read in the middle row once `trimmed` rows
// and columns are dropped on each side. Absent when the coloured part before the end or the
// background after it does not hold throughout.
std::optional<int> find_border(const cv::Mat& image, GaugeColor color, double color_threshold, int trimmed = 2,
                               double border_color_threshold = 0.5, int border_left_trimmed = 1,
                               int border_right_trimmed = 2);

}  // namespace hp

}  // namespace arenavox::services::images
