#pragma once

#include <string_view>

#include <opencv2/core.hpp>

#include "repository/arrays.hpp"
#include "support/frame.hpp"
#include "tools/common/readings.hpp"

namespace arenavox::tools {

// A copy of `frame` with every region that a recogniser looked at drawn over it, each labelled
// with its score against its threshold or with what was read there: green where a piece passed
// or a reading was made, red where not, amber for an icon that is only the best candidate. The
// title (the frame's name, say) and the scene head the picture. On a frame of a terastallisation
// the omen regions of `omen_masks`, when given, are outlined with what the detector made of it.
cv::Mat draw_overlay(const support::Frame& frame, const FrameReadings& readings, std::string_view title,
                     const repository::TerastalOmenModel* omen_masks = nullptr);

}  // namespace arenavox::tools
