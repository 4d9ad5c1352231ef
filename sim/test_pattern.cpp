/*
 * Paints a reproducible BGR test picture in layers: gradients with a checker texture, 24 random
 * captioned blocks, then optional noise, with the random values coming from one generator started
 * by the seed.
 */
#include "sim/test_pattern.hpp"

#include <opencv2/imgproc.hpp>

namespace arenavox::sim {

cv::Mat test_pattern_frame(int width, int height, int noise, unsigned seed) {
  cv::Mat frame(height, width, CV_8UC3);
  for (int y = 0; y < height; ++y) {
    auto* row = frame.ptr<cv::Vec3b>(y);
    for (int x = 0; x < width; ++x) {
      // Red flips every 8 pixels: x = 8, y = 0 gives 1 ^ 0 = 1, so 200.
      row[x] = {static_cast<uchar>(x * 255 / width), static_cast<uchar>(y * 255 / height),
                static_cast<uchar>(((x / 8) ^ (y / 8)) & 1 ? 200 : 40)};
    }
  }
  cv::RNG rng(seed);
  for (int i = 0; i < 24; ++i) {
    const cv::Point corner(rng.uniform(0, width), rng.uniform(0, height));
    const cv::Size size(rng.uniform(width / 20, width / 4), rng.uniform(height / 20, height / 4));
    cv::rectangle(frame, cv::Rect(corner, size),
                  cv::Scalar(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256)), cv::FILLED);
    cv::putText(frame, "ARENAVOX " + std::to_string(i), corner + cv::Point(10, 40), cv::FONT_HERSHEY_SIMPLEX, 1.2,
                cv::Scalar(255, 255, 255), 2, cv::LINE_AA);
  }
  if (noise > 0) {
    cv::Mat grain(height, width, CV_8UC3);
    // The upper bound is exclusive, so a noise of 1 adds nothing.
    rng.fill(grain, cv::RNG::UNIFORM, 0, noise);
    cv::add(frame, grain, frame);
  }
  return frame;
}

}  // namespace arenavox::sim
