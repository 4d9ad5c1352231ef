/*
 * Checks a region against the image's bounds before handing out a view that shares the image's
 * pixels.
 */
#include "support/region.hpp"

#include <stdexcept>

#include <fmt/format.h>

namespace arenavox::support {

cv::Mat cut(const cv::Mat& image, const Region& region) {
  // contains() alone would accept an empty region, such as rows 5 to 5.
  if (region.empty() || !whole(image.size()).contains(region)) {
    throw std::out_of_range(fmt::format("region (top {}, bottom {}, left {}, right {}) is not inside a {}×{} image",
                                        region.top, region.bottom, region.left, region.right, image.cols, image.rows));
  }
  return image(region.rect());
}

}  // namespace arenavox::support
