#include "services/images/logs.hpp"

#include <array>

#include <opencv2/core.hpp>

#include "support/region.hpp"

namespace arenavox::services::images {

namespace {

using support::Region;

// (B, G, R), both bounds included.
const cv::Scalar GENERAL_LOG_BOX_CORNER_LOWER(0, 192, 192);
const cv::Scalar GENERAL_LOG_BOX_CORNER_UPPER(128, 255, 255);
const cv::Scalar GENERAL_LOG_BOX_BACKGROUND_LOWER(0, 0, 0);
const cv::Scalar GENERAL_LOG_BOX_BACKGROUND_UPPER(64, 64, 64);

// The yellow marks at the box's corners, tested in this order.
constexpr std::array<Region, 4> CORNER_REGIONS = {{
    {780, 790, 495, 520},
    {970, 980, 1400, 1425},
    {795, 810, 480, 490},
    {940, 965, 1430, 1440},
}};
// Below the second text line, where the box is always its dark background.
constexpr Region BACKGROUND_REGION{932, 969, 520, 1388};

bool all_within(const support::Frame& image, const Region& region, const cv::Scalar& lower, const cv::Scalar& upper) {
  if (region.empty() || !support::whole(image.size()).contains(region)) return false;
  cv::Mat inside;
  cv::inRange(support::cut(image, region), lower, upper, inside);
  return cv::countNonZero(inside) == static_cast<int>(inside.total());
}

}  // namespace

bool recognize_general_log_box(const support::Frame& image, int buffer) {
  if (image.empty() || image.type() != CV_8UC3) return false;
  for (const Region& corner : CORNER_REGIONS) {
    if (!all_within(image, corner.widened(-buffer), GENERAL_LOG_BOX_CORNER_LOWER, GENERAL_LOG_BOX_CORNER_UPPER)) {
      return false;
    }
  }
  return all_within(image, BACKGROUND_REGION.widened(-buffer), GENERAL_LOG_BOX_BACKGROUND_LOWER,
                    GENERAL_LOG_BOX_BACKGROUND_UPPER);
}

}  // namespace arenavox::services::images
