#pragma once

#include <cstdint>
#include <string_view>

#include <opencv2/core.hpp>

#include "domains/moves.hpp"
#include "repository/images.hpp"

namespace arenavox::sim {

// SplitMix64: small, fast and the same on every platform, so a seed gives the same picture
// everywhere (the standard distributions are not specified bit for bit).
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}

  std::uint64_t next();
  // Uniform in [low, high], both included.
  int uniform(int low, int high);

 private:
  std::uint64_t state_;
};

// Adds a fine grey grain: each pixel moves by one random amount in [-amplitude, amplitude] in
// all three channels. Grey grain survives JPEG chroma subsampling and gives a piece a sharp
// autocorrelation, so that it matches only where it is and never when shifted.
void add_grain(cv::Mat& image, std::uint64_t seed, int amplitude);

// A filled image of `size` (width × height) in `colour` with grain of `amplitude`.
cv::Mat grained_plate(cv::Size size, const cv::Scalar& colour, std::uint64_t seed, int amplitude);

// Draws `text` in OpenCV's Hershey simplex font with its baseline at `origin`.
void draw_text(cv::Mat& image, std::string_view text, cv::Point origin, double scale, const cv::Scalar& colour,
               int thickness = 1);

// Copies `piece` into `frame` with its top-left corner at `top_left`; what falls outside the
// frame is dropped.
void paste(cv::Mat& frame, const cv::Mat& piece, cv::Point top_left);

using ScenePiece = repository::images::SceneImageLoader::Name;

// The look of every textured element: the grain of the scene pieces and marks and the cell
// pattern of the opponent icons. Look 0, the default, is what the shipped references show;
// another look draws the same screens with other textures, as another game version or capture
// would, which the shipped references no longer match. Process-wide; set it before drawing.
void set_texture_look(std::uint64_t look);
std::uint64_t texture_look();

// The reference piece as the game draws it on its screen, pixel for pixel; the shipped
// reference images are exactly these.
cv::Mat scene_piece(ScenePiece name);

// The effectiveness mark of a move slot as drawn on an unhighlighted slot of `scene`; 26 × 26.
// The four marks are told apart by their glyphs: two arrowheads up, a ring, a down arrow, a
// cross.
cv::Mat effectiveness_mark(domains::MoveScene scene, domains::Effectiveness effectiveness);

// The look of a cancel-dialog button without the cursor on it (dark, light text): the
// reference pieces show the button under the cursor, so this one does not match them.
cv::Mat canceling_button_idle(ScenePiece name);

// The left half of the escape icon, which the command screen draws beside its right half.
cv::Mat escape_icon_left_half();

}  // namespace arenavox::sim
