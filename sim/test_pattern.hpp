#pragma once

#include <opencv2/core.hpp>

namespace arenavox::sim {

// A deterministic BGR frame with gradients, coloured blocks and fine texture, so that a JPEG of
// it is about as large as one of a game screen. `noise` in 0..255 adds per-pixel noise on top
// (a worst case for JPEG size).
cv::Mat test_pattern_frame(int width = 1920, int height = 1080, int noise = 0, unsigned seed = 1);

}  // namespace arenavox::sim
