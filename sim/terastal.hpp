#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include <opencv2/core.hpp>

#include "domains/terastal.hpp"
#include "support/frame.hpp"

namespace arenavox::sim {

// The conventional colour of each type (BGR); stellar, which shows every colour, has none and
// gives white.
cv::Scalar tera_type_colour(domains::TeraType type);

// The fixed regions of the omen test, as frame-sized masks (255 inside): the inner one, which
// the omen fills, and the wider ring around it, which keeps showing the battle during the omen.
cv::Mat omen_inner_region();
cv::Mat omen_outer_region();

// The close-up of a terastallising Pokémon: the battle backdrop of `background_seed` and a
// Pokémon whose shape and colours come from `pokemon_seed`.
struct TerastalShot {
  std::uint64_t background_seed = 1;
  std::uint64_t pokemon_seed = 1;
};

// The shot before anything happens.
support::Frame terastal_shot_frame(const TerastalShot& shot);

// Frame `index` of the omen: a bright, pale, blue-tinted light over the inner region, through
// which the Pokémon only shows faintly; its saturations are spread evenly from almost none up
// to about 140 and it shimmers from frame to frame.
support::Frame terastal_omen_frame(const TerastalShot& shot, int index);

// Frame `index` after the omen: the backdrop darkened, the Pokémon covered in crystal facets in
// the tera type's colour (in every colour for stellar), the tera jewel above its head, and rays
// and sparkles of the type's colour around it.
support::Frame tera_type_frame(const TerastalShot& shot, domains::TeraType type, int index);

// A screen that is bright, pale and blue all over, as the omen is in its region: the outer
// region shows it too, so it is no omen.
support::Frame omen_lookalike_frame(std::uint64_t seed);

// A whole terastallisation as the program receives it (JPEG round trip): `before` frames of the
// shot, `omen` omen frames, then `after` frames of the tera type.
std::vector<support::Frame> terastallisation_frames(const TerastalShot& shot, domains::TeraType type, int before,
                                                    int omen, int after);

// The shots the shipped model is built from, and others that it never saw, to measure it on:
// their backdrops and Pokémon come from seeds that never meet.
inline constexpr int TRAINING_FRAMES_PER_TYPE = 4;
TerastalShot training_shot(domains::TeraType type, int index);
TerastalShot evaluation_shot(domains::TeraType type, int index);

// Writes the training tree of the terastal models below `root`: `omen/terastal-omen-inner.png`
// and `omen/terastal-omen-outer.png` (an omen frame painted pure red outside each region), and
// for each of `types` a folder named by its value with `frames_per_type` frames of it as the
// program receives them (after the JPEG round trip), written as PNG. The same bytes on every run.
void write_terastal_training(const std::filesystem::path& root, int frames_per_type = TRAINING_FRAMES_PER_TYPE,
                             std::span<const domains::TeraType> types = domains::ALL_TERA_TYPES);

}  // namespace arenavox::sim
