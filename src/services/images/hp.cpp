/*
 * Measures how full the opponent's HP bar is by testing pixels at fixed places. A light frame
 * around a darker gap must be found first; then the bar colour is chosen from the top rows, and
 * the end of that colour is sought in the middle row. The areas on both sides of that end must
 * agree with it, otherwise the reading is dropped rather than guessed. The frame check also proves
 * that the image has the right type and size, so it must come before any cut of the bar area.
 */
#include "services/images/hp.hpp"

#include <algorithm>

#include <opencv2/imgproc.hpp>

namespace arenavox::services::images {

namespace hp {

namespace {

using domains::HpScene;
using support::Region;

// The rows at the top of the bar area from which the bar colour is chosen.
constexpr int COLOR_ROWS = 6;

// Every pixel of the region passes `test(b, g, r)`; an empty region passes.
template <typename Test>
bool all_pixels(const cv::Mat& image, const Region& region, Test test) {
  for (int y = region.top; y < region.bottom; ++y) {
    const auto* row = image.ptr<cv::Vec3b>(y);
    for (int x = region.left; x < region.right; ++x) {
      if (!test(int{row[x][0]}, int{row[x][1]}, int{row[x][2]})) return false;
    }
  }
  return true;
}

template <typename Test>
bool any_pixel(const cv::Mat& image, const Region& region, Test test) {
  // An empty region gives false here, since all_pixels passes it.
  return !all_pixels(image, region, [&test](int b, int g, int r) { return !test(b, g, r); });
}

// The mean of OpenCV's 8-bit BGR-to-grey conversion over the region.
double mean_grey(const cv::Mat& image, const Region& region) {
  cv::Mat grey;
  cv::cvtColor(image(region.rect()), grey, cv::COLOR_BGR2GRAY);
  return cv::mean(grey)[0];
}

// All that the frame test reads: from the top band to the bottom band, across both side bands.
Region gauge_extent(HpScene scene) {
  const Region area = gauge_position(scene);
  return {area.top - 4, area.bottom + 4, area.left - 4 - GAUGE_OFFSET, area.right + 4 + GAUGE_OFFSET};
}

bool readable(const cv::Mat& image, HpScene scene) {
  // The type comes first because the pixel loops read `cv::Vec3b`; the extent check keeps every
  // band, gap and bar cut inside the image.
  return image.type() == CV_8UC3 && support::whole(image.size()).contains(gauge_extent(scene));
}

}  // namespace

double limit_ratio(double value) { return std::max(0.0, std::min(1.0, value)); }

double green_ratio(int b, int g, int r) {
  if (r > MAX_BACKGROUND || b > MAX_BACKGROUND) return 0;
  // With a level of 64 as zero and 200 as full, g = 132 gives 68 / 136 = 0.5.
  return limit_ratio(static_cast<double>(g - AVG_BACKGROUND) / (200 - AVG_BACKGROUND));
}

double yellow_ratio(int b, int g, int r) {
  if (b > MAX_BACKGROUND) return 0;
  const double red = limit_ratio(static_cast<double>(r - AVG_BACKGROUND) / (240 - AVG_BACKGROUND));
  const double green = limit_ratio(static_cast<double>(g - AVG_BACKGROUND) / (145 - AVG_BACKGROUND));
  // Averaging makes both channels necessary: r = 240 with g = 64 gives (1 + 0) / 2 = 0.5, short of
  // the default threshold of 0.8.
  return (red + green) / 2;
}

double red_ratio(int b, int g, int r) {
  if (g > MAX_BACKGROUND || b > MAX_BACKGROUND) return 0;
  return limit_ratio(static_cast<double>(r - AVG_BACKGROUND) / (220 - AVG_BACKGROUND));
}

double color_ratio(GaugeColor color, int b, int g, int r) {
  switch (color) {
    case GaugeColor::GREEN:
      return green_ratio(b, g, r);
    case GaugeColor::YELLOW:
      return yellow_ratio(b, g, r);
    case GaugeColor::RED:
      return red_ratio(b, g, r);
  }
  return 0;
}

// Strictly below the limit: a channel at 144 is not background, yet the colour ratios do not
// reject it as too bright either.
bool is_background(int b, int g, int r) { return b < MAX_BACKGROUND && g < MAX_BACKGROUND && r < MAX_BACKGROUND; }

GaugeFrame gauge_frame(HpScene scene) {
  const auto [t, b, l, r] = gauge_position(scene);
  constexpr int o = GAUGE_OFFSET;
  // Bands and gaps must keep the same side order, as recognize_hp_gauge pairs them by index.
  // Bounds are half-open: for COMMAND the top is 156, so the band is rows 152 and 153 and the gap
  // is row 154.
  return {
      .bands = {{{t - 4, t - 2, l, r},
                 {b + 2, b + 4, l, r},
                 {t + 1, b - 1, l - 4 - o, l - 2 - o},
                 {t + 1, b - 1, r + 2 + o, r + 4 + o}}},
      .gaps = {{{t - 2, t - 1, l, r},
                {b + 1, b + 2, l, r},
                {t + 1, b - 1, l - 2 - o, l - 1 - o},
                {t + 1, b - 1, r + 1 + o, r + 2 + o}}},
  };
}

bool recognize_hp_gauge(const cv::Mat& image, HpScene scene) {
  if (!readable(image, scene)) return false;
  const GaugeFrame frame = gauge_frame(scene);
  const auto light = [](int b, int g, int r) {
    return b >= BORDER_MIN_EACH && g >= BORDER_MIN_EACH && r >= BORDER_MIN_EACH;
  };
  const auto dark = [](int b, int g, int r) { return b <= GAP_MAX_EACH && g <= GAP_MAX_EACH && r <= GAP_MAX_EACH; };
  for (const Region& band : frame.bands) {
    if (!all_pixels(image, band, light)) return false;
  }
  for (const Region& gap : frame.gaps) {
    if (!all_pixels(image, gap, dark)) return false;
  }
  // The light and dark limits overlap between 80 and 184, so a flat grey of 100 passes both pixel
  // tests; only this contrast check rejects it.
  for (std::size_t side = 0; side < frame.bands.size(); ++side) {
    if (mean_grey(image, frame.bands[side]) - mean_grey(image, frame.gaps[side]) < BORDER_GAP_MIN_DIFF) return false;
  }
  return true;
}

std::optional<double> recognize_opponent_hp(const cv::Mat& image, HpScene scene, double color_threshold) {
  if (!recognize_hp_gauge(image, scene)) return std::nullopt;
  const cv::Mat area = image(gauge_position(scene).rect());
  // The first colour that some pixel of the top rows shows clearly; red when none does.
  GaugeColor color = GaugeColor::RED;
  // The order decides: a pixel with b = 0, g = 140, r = 240 scores about 0.97 as yellow but also 1
  // as red, so yellow must be tried before red.
  for (const GaugeColor candidate : GAUGE_COLORS) {
    const bool shown = any_pixel(area, {0, COLOR_ROWS, 0, area.cols}, [&](int b, int g, int r) {
      return color_ratio(candidate, b, g, r) > color_threshold;
    });
    if (shown) {
      color = candidate;
      break;
    }
  }
  const std::optional<int> border = find_border(area, color, color_threshold);
  if (!border) return std::nullopt;
  return static_cast<double>(*border) / area.cols;
}

std::optional<int> find_border(const cv::Mat& image, GaugeColor color, double color_threshold, int trimmed,
                               double border_color_threshold, int border_left_trimmed, int border_right_trimmed) {
  // The cut shares the image's pixels, and `border` below counts columns from its left edge. The
  // image must be larger than twice `trimmed` in both directions.
  const cv::Mat inner = image(cv::Rect(trimmed, trimmed, image.cols - 2 * trimmed, image.rows - 2 * trimmed));
  const auto ratio = [color](int b, int g, int r) { return color_ratio(color, b, g, r); };
  // The last pixel of the middle row's leading run of the colour; 0 also when there is none.
  const auto* middle = inner.ptr<cv::Vec3b>(inner.rows / 2);
  int border = 0;
  // The run uses the looser border threshold, so it may take in a faded edge pixel that the
  // coloured block's stricter test would refuse.
  for (int k = 0; k < inner.cols && ratio(middle[k][0], middle[k][1], middle[k][2]) >= border_color_threshold; ++k) {
    border = k;
  }
  // The columns right next to the border belong to neither block.
  const Region coloured{0, inner.rows, 0, std::max(border - border_left_trimmed, 0)};
  // With the defaults and border = 136, columns 0 to 134 must be coloured and those from 138 on
  // background; 135 to 137 are not tested. For a full bar this region is empty and passes.
  const Region background{0, inner.rows, std::min(border + border_right_trimmed, inner.cols), inner.cols};
  if (any_pixel(inner, coloured, [&](int b, int g, int r) { return ratio(b, g, r) < color_threshold; })) {
    return std::nullopt;
  }
  if (any_pixel(inner, background, [](int b, int g, int r) { return !is_background(b, g, r); })) return std::nullopt;
  if (border == 0) return 0;
  // The run reached the last inner column, so both trimmed margins count as filled: for 278
  // columns, 273 + 4 + 1 = 278, a ratio of exactly 1.
  if (border == inner.cols - 1) return border + 2 * trimmed + 1;
  return border + trimmed;
}

}  // namespace hp

OpponentHpMap recognize_opponent_hps(const support::Frame& image) {
  OpponentHpMap result;
  if (image.type() != CV_8UC3 || image.cols != support::FRAME_WIDTH || image.rows != support::FRAME_HEIGHT) {
    return result;
  }
  for (const domains::HpScene scene : {domains::HpScene::COMMAND, domains::HpScene::MOVE}) {
    // The condition tests whether a value is present, not its size, so an empty bar's 0 is still
    // entered.
    if (const auto ratio = hp::recognize_opponent_hp(image, scene)) result.emplace(scene, *ratio);
  }
  return result;
}

}  // namespace arenavox::services::images
