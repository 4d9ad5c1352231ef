#pragma once

#include "support/frame.hpp"

namespace arenavox::services::images {

// True when the general message box (a dark box with yellow corner marks) is on screen: four
// corner-mark regions wholly yellow, then the box's background band wholly dark. Each region is
// shrunk by `buffer` pixels on every side first. A frame too small to hold the box shows none.
bool recognize_general_log_box(const support::Frame& image, int buffer = 1);

}  // namespace arenavox::services::images
