#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "support/frame.hpp"

namespace arenavox::sim {

// What happens to a frame between the game and the program.
struct CaptureOptions {
  double noise_sigma = 0.0;  // Gaussian noise per channel, in 8-bit levels; 0 for none
  bool jpeg = true;          // the JPEG quality-100 round trip that OBS Studio delivers
  std::uint64_t seed = 0;    // chooses the noise
};

// The frame as the program would receive it. The input is not changed.
support::Frame capture(const support::Frame& frame, const CaptureOptions& options = {});

// Adds Gaussian noise of `sigma` levels to every channel, deterministically from `seed`.
void add_noise(cv::Mat& image, double sigma, std::uint64_t seed);

// The JPEG bytes of `image` at `quality`, as OBS Studio encodes a screenshot.
std::vector<std::uint8_t> encode_jpeg(const cv::Mat& image, int quality = 100);

// Encodes as JPEG at `quality` and decodes again in colour.
cv::Mat jpeg_round_trip(const cv::Mat& image, int quality = 100);

}  // namespace arenavox::sim
