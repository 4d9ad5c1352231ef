#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include <opencv2/core.hpp>

#include "support/frame.hpp"
#include "support/region.hpp"

namespace arenavox::sim {

// A reference icon is this large: scaled by the largest team-preview ratio (0.86) it still fits
// the 102 × 90 icon place (101 × 89), as the game's icons do.
inline constexpr int POKEMON_ICON_WIDTH = 118;
inline constexpr int POKEMON_ICON_HEIGHT = 104;

// The ratios by which the game scales the opponent's icons at team preview.
inline constexpr std::array<double, 3> TEAM_PREVIEW_RATIOS = {0.86, 0.69, 0.56};

// The opponent's icon place i (0 to 5, top to bottom) at team preview: 102 × 90 pixels.
support::Region opponent_icon_place(int index);

// The procedural icon of the table row with image id `id` ("NNNN-FF"): a grid of 6-pixel cells
// in a palette of five colours spread over the grey scale, all chosen from a hash of the id.
// Every icon differs from every other in its cell pattern, which template matching on grey
// tells apart at each ratio. BGR, POKEMON_ICON_HEIGHT × POKEMON_ICON_WIDTH.
cv::Mat pokemon_icon(std::string_view id);

// Draws the six opponent icon places into `frame` (a 1920 × 1080 BGR frame): each place gets
// the light empty-place background (every channel within 208–240) and, when the place has an
// icon (a non-empty image), the icon scaled by `ratio` with OpenCV's bilinear resize, centred
// and shifted by up to one pixel chosen from `seed`, as the game draws it. At most six icons;
// places past the end of `icons` stay empty.
void draw_opponent_icons(support::Frame& frame, std::span<const cv::Mat> icons, double ratio, std::uint64_t seed = 0);

// A team-preview frame as the program receives it: a light screen with the opponent's icons
// drawn by draw_opponent_icons, through a JPEG round trip at `jpeg_quality`.
support::Frame team_preview_frame(std::span<const cv::Mat> icons, double ratio, std::uint64_t seed = 0,
                                  int jpeg_quality = 100);

}  // namespace arenavox::sim
