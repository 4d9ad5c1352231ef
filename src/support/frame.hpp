#pragma once

#include <opencv2/core.hpp>

namespace arenavox::support {

// One screenshot: 8-bit BGR, 1920×1080 as OBS Studio delivers it. No step modifies a frame;
// a step that draws on a cut-out copies it first.
using Frame = cv::Mat;

inline constexpr int FRAME_WIDTH = 1920;
inline constexpr int FRAME_HEIGHT = 1080;

}  // namespace arenavox::support
