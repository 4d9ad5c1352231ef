#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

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

// The file name of each frame's overlay, one for one, no two alike (nor alike but for ASCII case):
// the frame's own name as a PNG where no other frame has it ("0001.png" for "day1/0001.jpg");
// where frames of several folders share it, the folder's name before it ("day1-0001.png",
// "day2-0001.png"); where that is taken too (the same file twice, "a.jpg" beside "a.png"), the
// frame's number, counted from 1, after it ("day1-0001-7.png").
std::vector<std::filesystem::path> overlay_file_names(const std::vector<std::filesystem::path>& frames);

}  // namespace arenavox::tools
