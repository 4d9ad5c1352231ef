#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "repository/images.hpp"
#include "support/frame.hpp"
#include "support/region.hpp"

namespace arenavox::services::images {

using support::Region;

// The rows `top - buffer` … `bottom + buffer - 1` and the columns likewise, as a view of the
// frame (nothing is copied). The region must lie inside the frame.
cv::Mat cut_region(const support::Frame& frame, const Region& region, int buffer = 0);

// When a score passes: at or above the value (inclusive) or strictly above it.
struct Threshold {
  double value;
  bool inclusive;

  bool accepts(double score) const { return inclusive ? score >= value : score > value; }
};

// The two places where a button icon sits at the bottom of the command screens.
enum class IconPosition : std::uint8_t { RIGHT_BOTTOM, CENTER_BOTTOM };

inline constexpr std::array<IconPosition, 2> ICON_POSITIONS = {IconPosition::RIGHT_BOTTOM, IconPosition::CENTER_BOTTOM};

// The region of the button icon at `position`.
Region cancel_button_region(IconPosition position);

inline constexpr int DEFAULT_BUFFER = 3;

// One place where a test looks for a reference piece.
struct ScenePiecePlace {
  repository::images::SceneImageLoader::Name piece;
  Region region;  // what the test cuts, before its margin
  int buffer;     // the margin: DEFAULT_BUFFER, or 0 for the status test
  Threshold threshold;
  // Where the piece itself lies on its screen: the region, or for a test without margin the
  // region less DEFAULT_BUFFER on every side, so that the piece is still found a little off.
  Region piece_region() const { return buffer > 0 ? region : region.widened(-DEFAULT_BUFFER); }
  Region searched() const { return region.widened(buffer); }
};

// Every place where a test looks for a piece, in the order of the tests (the B icon at both of
// its places).
std::span<const ScenePiecePlace> scene_piece_places();

// A piece's score at one of its places.
struct PieceScore {
  ScenePiecePlace place;
  double score;
  bool passes() const { return place.threshold.accepts(score); }
};

// Tests whether a frame shows one characteristic element of a battle screen, by matching a
// reference piece against a small region widened by `buffer` pixels on every side. The tests
// keep no state; the pieces come from the loader's memo. A piece that is missing or cannot be
// decoded makes its test fail with an error naming the file.
class SceneImageRecognizer {
 public:
  using Name = repository::images::SceneImageLoader::Name;

  explicit SceneImageRecognizer(repository::images::SceneImageLoader loader) : loader_(std::move(loader)) {}

  bool recognize_selection_timer(const support::Frame& frame, int buffer = DEFAULT_BUFFER) const;
  bool recognize_selection_complete_button(const support::Frame& frame, int buffer = DEFAULT_BUFFER) const;
  bool recognize_selection_complete(const support::Frame& frame, int buffer = DEFAULT_BUFFER) const;
  // Possibly the command screen: the right half of the escape icon.
  bool recognize_command(const support::Frame& frame, int buffer = DEFAULT_BUFFER) const;
  // The move selection screen: the Y-button icon at the centre bottom.
  bool recognize_command_move(const support::Frame& frame, int buffer = DEFAULT_BUFFER) const;
  // The Pokémon screen: its ability label.
  bool recognize_command_pokemon(const support::Frame& frame, int buffer = DEFAULT_BUFFER) const;
  // The dialog asking whether to cancel: its yes button, else its no button.
  bool recognize_command_canceling_window(const support::Frame& frame, int buffer = DEFAULT_BUFFER) const;
  // The status view, in any of its three variants; the region is not widened.
  bool recognize_status(const support::Frame& frame) const;
  // The B-button (cancel) icon at `position`.
  bool recognize_cancel_icon(const support::Frame& frame, IconPosition position, int buffer = DEFAULT_BUFFER) const;

  // The score of every piece at every place, in the order of scene_piece_places: what a look
  // at why a screen was read as it was wants, not what a frame's processing needs.
  std::vector<PieceScore> score_pieces(const support::Frame& frame) const;

  const repository::images::SceneImageLoader& loader() const { return loader_; }

 private:
  double score(const support::Frame& frame, const Region& region, int buffer, Name piece) const;

  repository::images::SceneImageLoader loader_;
};

// True when the frame is one of the information views that the game frames with a coloured
// border (lobby, selection, status, battle situation): its bottom three rows are all border
// colour, or its top and bottom rows both are.
bool recognize_information_view(const support::Frame& frame);

}  // namespace arenavox::services::images
