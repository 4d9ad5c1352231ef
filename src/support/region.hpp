#pragma once

#include <opencv2/core.hpp>

namespace arenavox::support {

// A rectangle of the frame, as (top, bottom, left, right) in pixels; bottom and right are
// exclusive. Every region of the screen the program reads is one of these.
struct Region {
  int top = 0;
  int bottom = 0;
  int left = 0;
  int right = 0;

  constexpr int height() const { return bottom - top; }
  constexpr int width() const { return right - left; }
  constexpr bool empty() const { return height() <= 0 || width() <= 0; }
  // The same region `rows` lower and `columns` further right.
  constexpr Region moved(int rows, int columns = 0) const {
    return {top + rows, bottom + rows, left + columns, right + columns};
  }
  // Grown by `buffer` pixels on every side (shrunk when negative).
  constexpr Region widened(int buffer) const { return {top - buffer, bottom + buffer, left - buffer, right + buffer}; }
  constexpr bool contains(const Region& other) const {
    return other.top >= top && other.bottom <= bottom && other.left >= left && other.right <= right;
  }
  cv::Rect rect() const { return {left, top, width(), height()}; }
  static Region of(const cv::Rect& rect) { return {rect.y, rect.y + rect.height, rect.x, rect.x + rect.width}; }

  friend constexpr bool operator==(const Region&, const Region&) = default;
};

// The region of a whole image of `size`.
inline Region whole(const cv::Size& size) { return {0, size.height, 0, size.width}; }

// A view of `region` of `image` (nothing is copied). Fails (std::out_of_range) when the region
// is empty or does not lie inside the image, instead of OpenCV's assertion.
cv::Mat cut(const cv::Mat& image, const Region& region);

}  // namespace arenavox::support
