#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "support/frame.hpp"

namespace arenavox::testing {

// A BGR colour whose OpenCV 8-bit HSV is (h, s, v): V exactly, S exactly at V 255 (below, not
// every S can be had: within 1), H exactly from S 60 on and within 2 below (weakly saturated
// colours have no finer hue).
cv::Vec3b hsv_pixel(int h, int s, int v);

// `n` pixels of the omen's look: a blue hue `h`, value `v`, three quarters of them with S
// spread evenly over 8 to 87 and the rest over 88 to 143.
std::vector<cv::Vec3b> omen_pixels(int n, int v = 255, int h = 105);

// The same, but with exactly `band_count` pixels in the S band [start, start + 8) and the rest
// of its share (lower or upper) spread over the other bands of that share.
std::vector<cv::Vec3b> omen_pixels_with_band(int n, int start, int band_count);

// A black 1920 × 1080 frame with `pixels` written into `region` row by row (what does not fit
// is dropped; what is left of the region stays black).
support::Frame frame_with(const cv::Rect& region, const std::vector<cv::Vec3b>& pixels);
void paint(support::Frame& frame, const cv::Rect& region, const std::vector<cv::Vec3b>& pixels);

// A frame-sized 8-bit mask, 255 in `region`.
cv::Mat region_mask(const cv::Rect& region);

// `a` then `b`.
std::vector<cv::Vec3b> operator+(std::vector<cv::Vec3b> a, const std::vector<cv::Vec3b>& b);
std::vector<cv::Vec3b> repeat(const cv::Vec3b& pixel, int n);

}  // namespace arenavox::testing
