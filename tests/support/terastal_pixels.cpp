/*
 * Makes lists of BGR pixels with chosen OpenCV HSV values and writes them into black frames.
 * Colours come from a search that runs candidates through OpenCV's own conversion, so a pixel
 * converts back to the values asked for within the tolerances checked there. The list builders
 * fetch their colours through a cache shared by the whole process, which has no lock. Finished
 * lists can be joined and then painted row by row.
 */
#include "terastal_pixels.hpp"

#include <array>
#include <cmath>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>

#include <opencv2/imgproc.hpp>

namespace arenavox::testing {

namespace {

cv::Vec3b to_hsv(const cv::Vec3b& bgr) {
  const cv::Mat pixel(1, 1, CV_8UC3, cv::Scalar(bgr[0], bgr[1], bgr[2]));
  cv::Mat hsv;
  cv::cvtColor(pixel, hsv, cv::COLOR_BGR2HSV);
  return hsv.at<cv::Vec3b>(0, 0);
}

// The colour closest to (h, s, v): the largest channel is v, the smallest v (1 - s / 255), and
// the middle one is searched, for each order of the channels; S first, then H decides.
cv::Vec3b search(int h, int s, int v) {
  // Solves S = 255 (v - low) / v for the smallest channel. At V 255 that is 255 - s: S 88 gives
  // 167.
  const int low = static_cast<int>(std::lround(v * (1.0 - s / 255.0)));
  std::optional<std::pair<int, int>> best_distance;
  cv::Vec3b best;
  for (const auto& order : {std::array{0, 1, 2}, std::array{0, 2, 1}, std::array{1, 0, 2}, std::array{1, 2, 0},
                            std::array{2, 0, 1}, std::array{2, 1, 0}}) {
    for (int middle = low; middle <= v; ++middle) {
      cv::Vec3b bgr;
      bgr[order[0]] = static_cast<std::uint8_t>(v);
      bgr[order[1]] = static_cast<std::uint8_t>(middle);
      bgr[order[2]] = static_cast<std::uint8_t>(low);
      const cv::Vec3b got = to_hsv(bgr);
      // V is the largest channel, so a v outside 0 to 255, which wraps in the casts above, passes
      // no candidate and ends in the throw below.
      if (got[2] != v) continue;
      // Hue is a circle of 180 steps: 179 and 1 differ by 178 one way and by 2 the other, and the
      // shorter way counts.
      const std::pair distance{std::abs(got[1] - s), std::min(std::abs(got[0] - h), 180 - std::abs(got[0] - h))};
      if (!best_distance || distance < *best_distance) {
        best_distance = distance;
        best = bgr;
      }
    }
  }
  // Below V 255 not every S can be had, and weakly saturated colours have a coarse hue.
  if (!best_distance || best_distance->first > (v == 255 ? 0 : 1) || best_distance->second > (s >= 60 ? 0 : 2)) {
    throw std::logic_error("no BGR colour has the HSV " + std::to_string(h) + ", " + std::to_string(s) + ", " +
                           std::to_string(v));
  }
  return best;
}

}  // namespace

cv::Vec3b hsv_pixel(int h, int s, int v) {
  // One search can take hundreds of conversions: S 143 at V 255 tries 144 middle values in six
  // channel orders, 864 in all.
  static std::map<std::tuple<int, int, int>, cv::Vec3b> found;
  const auto key = std::tuple{h, s, v};
  const auto known = found.find(key);
  if (known != found.end()) return known->second;
  // The right side is evaluated first, so a search that throws leaves no entry behind.
  return found[key] = search(h, s, v);
}

namespace {

// `n` pixels with S spread over [first, end) without the band [skip, skip + 8).
std::vector<cv::Vec3b> spread(int n, int first, int end, int skip = -100) {
  // The default skip of -100 lies below the ranges used here and so turns skipping off.
  const bool skipping = skip >= first && skip < end;
  const int values = end - first - (skipping ? 8 : 0);
  std::vector<cv::Vec3b> pixels;
  for (int i = 0; i < n; ++i) {
    int s = first + i % values;
    // Closes the gap by shifting: for [8, 88) without 40 to 47 there are 72 values, index 31 gives
    // 39, index 32 gives 48 and index 71 gives 87. The band must lie wholly inside the range.
    if (skipping && s >= skip) s += 8;
    pixels.push_back(hsv_pixel(105, s, 255));
  }
  return pixels;
}

}  // namespace

std::vector<cv::Vec3b> omen_pixels(int n, int v, int h) {
  // Rounds down, the upper share taking the remainder: n = 224 gives 168 and 56, just enough for
  // the upper share to hold each S from 88 to 143 once.
  const int lower = n * 3 / 4;
  std::vector<cv::Vec3b> pixels;
  for (int i = 0; i < lower; ++i) pixels.push_back(hsv_pixel(h, 8 + i % 80, v));
  for (int i = 0; i < n - lower; ++i) pixels.push_back(hsv_pixel(h, 88 + i % 56, v));
  return pixels;
}

// The band's pixels are taken out of the share they belong to, so the total stays n as long as
// band_count does not exceed that share. With n = 400, start 40 and 50 band pixels, 250 others
// fill the lower share and 100 the upper.
std::vector<cv::Vec3b> omen_pixels_with_band(int n, int start, int band_count) {
  const int lower = n * 3 / 4;
  const bool in_lower = start < 88;
  std::vector<cv::Vec3b> pixels;
  for (int i = 0; i < band_count; ++i) pixels.push_back(hsv_pixel(105, start + i % 8, 255));
  const auto rest_lower = spread(lower - (in_lower ? band_count : 0), 8, 88, in_lower ? start : -100);
  const auto rest_upper = spread(n - lower - (in_lower ? 0 : band_count), 88, 144, in_lower ? -100 : start);
  pixels.insert(pixels.end(), rest_lower.begin(), rest_lower.end());
  pixels.insert(pixels.end(), rest_upper.begin(), rest_upper.end());
  return pixels;
}

// The region must lie inside the frame. Pixels of it beyond the end of the list keep their old
// colour, so a frame can be painted several times.
void paint(support::Frame& frame, const cv::Rect& region, const std::vector<cv::Vec3b>& pixels) {
  std::size_t next = 0;
  for (int y = region.y; y < region.y + region.height; ++y) {
    for (int x = region.x; x < region.x + region.width && next < pixels.size(); ++x) {
      frame.at<cv::Vec3b>(y, x) = pixels[next++];
    }
  }
}

support::Frame frame_with(const cv::Rect& region, const std::vector<cv::Vec3b>& pixels) {
  support::Frame frame(support::FRAME_HEIGHT, support::FRAME_WIDTH, CV_8UC3, cv::Scalar::all(0));
  paint(frame, region, pixels);
  return frame;
}

cv::Mat region_mask(const cv::Rect& region) {
  cv::Mat mask = cv::Mat::zeros(support::FRAME_HEIGHT, support::FRAME_WIDTH, CV_8UC1);
  // The indexed mask is a view on the same memory, so setting it changes the mask itself.
  mask(region).setTo(255);
  return mask;
}

// Argument-dependent lookup does not search this namespace for these types, so code outside it
// needs a using-declaration.
std::vector<cv::Vec3b> operator+(std::vector<cv::Vec3b> a, const std::vector<cv::Vec3b>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<cv::Vec3b> repeat(const cv::Vec3b& pixel, int n) {
  return std::vector<cv::Vec3b>(static_cast<std::size_t>(n), pixel);
}

}  // namespace arenavox::testing
