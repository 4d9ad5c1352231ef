#pragma once

#include <span>

#include <opencv2/core.hpp>

#include "domains/hp.hpp"
#include "support/region.hpp"

namespace arenavox::sim {

// The opponent's HP gauge as the game draws it, at each of its two places: a light frame two
// pixels wide, a dark gap of one pixel inside it, and the bar, filled from the left in the
// colour of the HP left and dark where it has been emptied.
inline constexpr int HP_BAR_COLUMNS = 282;
inline constexpr int HP_BAR_ROWS = 38;

// The bar inside the gap, a region of the frame.
support::Region opponent_hp_bar_rect(domains::HpScene scene);

// The colour of the filled part, (B, G, R): green above one half, yellow down to one fifth,
// red below.
cv::Scalar opponent_hp_colour(double ratio);

// How many of the bar's columns are filled at `ratio`: rounded, and one at least while any HP
// is left.
int opponent_hp_filled_columns(double ratio);

// Draws the gauge with its dark plate at `scene`'s place.
void draw_opponent_hp_gauge(cv::Mat& frame, domains::HpScene scene, double ratio);

// One change of an HP value while moves are carried out: from frame `start` of a stretch on,
// the value moves in equal steps to `to`, which it shows on the last of its `frames` frames.
struct HpChange {
  int start;
  int frames;
  double to;
};

// The value at frame `step` of a stretch that begins at `from` and goes through `changes` (in
// order of their start), holding between them.
double hp_at(double from, std::span<const HpChange> changes, int step);

}  // namespace arenavox::sim
