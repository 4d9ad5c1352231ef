/*
 * Tells which battle screen a frame shows by matching small reference pieces against fixed pixel
 * regions. The recognize tests of SceneImageRecognizer pass a region, a margin and a piece to
 * score, which loads the piece, cuts the widened region and matches the two; a Threshold then
 * turns the score into yes or no. PIECE_PLACES lists the same regions, pieces and thresholds again
 * for score_pieces, so a change to a test has to be made in the table as well.
 * recognize_information_view works without pieces and looks at the colour of the frame's edge
 * rows.
 */
#include "services/images/scenes.hpp"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "services/images/common.hpp"

namespace arenavox::services::images {

namespace {

using Name = SceneImageRecognizer::Name;

// The numbers are top, bottom, left and right, with bottom and right exclusive: this region is 34
// × 34 pixels, and 40 × 40 once widened by a margin of 3.
constexpr Region SELECTION_TIMER_REGION{23, 57, 863, 897};
constexpr Region SELECTION_BUTTON_REGION{878, 908, 221, 251};
constexpr Region SELECTION_COMPLETE_REGION{885, 930, 265, 695};
constexpr Region ESCAPE_RIGHT_HALF_REGION{965, 1031, 1522, 1555};
constexpr Region ABILITY_LABEL_REGION{750, 780, 781, 900};
constexpr Region CANCELING_YES_REGION{580, 640, 1300, 1600};
constexpr Region CANCELING_NO_REGION{660, 720, 1300, 1600};
constexpr Region STATUS_REGION{92, 148, 50, 250};

// Indexed by the numeric value of IconPosition, so the entries must stay in the order of that
// enum.
constexpr std::array<Region, 2> CANCEL_BUTTON_POSITIONS = {
    Region{1016, 1060, 1728, 1792},  // RIGHT_BOTTOM
    Region{996, 1040, 816, 880},     // CENTER_BOTTOM
};

// The selection tests accept a score equal to their threshold; the others need more. The Y
// icon resembles the B icon, hence its higher bar.
constexpr Threshold SELECTION_THRESHOLD{0.8, true};
constexpr Threshold THRESHOLD{0.8, false};
constexpr Threshold MOVE_THRESHOLD{0.95, false};

constexpr std::array<Name, 3> STATUS_PIECES = {Name::STATUS_01, Name::STATUS_02, Name::STATUS_03};

// The tests do not read this table. The margins here are the tests' defaults, so a caller that
// passes another buffer to a test can get a different score from the one score_pieces reports.
constexpr std::array<ScenePiecePlace, 13> PIECE_PLACES = {{
    {Name::SELECTION_TIMER, SELECTION_TIMER_REGION, DEFAULT_BUFFER, SELECTION_THRESHOLD},
    {Name::SELECTION_BUTTON, SELECTION_BUTTON_REGION, DEFAULT_BUFFER, SELECTION_THRESHOLD},
    {Name::SELECTION_COMPLETE, SELECTION_COMPLETE_REGION, DEFAULT_BUFFER, THRESHOLD},
    {Name::ICON_ESCAPE_RIGHT_HALF, ESCAPE_RIGHT_HALF_REGION, DEFAULT_BUFFER, THRESHOLD},
    {Name::ICON_BUTTON_Y, CANCEL_BUTTON_POSITIONS[1], DEFAULT_BUFFER, MOVE_THRESHOLD},
    {Name::ABILITY_LABEL, ABILITY_LABEL_REGION, DEFAULT_BUFFER, THRESHOLD},
    {Name::CANCELING_YES, CANCELING_YES_REGION, DEFAULT_BUFFER, THRESHOLD},
    {Name::CANCELING_NO, CANCELING_NO_REGION, DEFAULT_BUFFER, THRESHOLD},
    {Name::STATUS_01, STATUS_REGION, 0, THRESHOLD},
    {Name::STATUS_02, STATUS_REGION, 0, THRESHOLD},
    {Name::STATUS_03, STATUS_REGION, 0, THRESHOLD},
    {Name::ICON_BUTTON_B, CANCEL_BUTTON_POSITIONS[0], DEFAULT_BUFFER, THRESHOLD},
    {Name::ICON_BUTTON_B, CANCEL_BUTTON_POSITIONS[1], DEFAULT_BUFFER, THRESHOLD},
}};

// The colour of the border around the information views, (B, G, R), both bounds included.
const cv::Scalar LOBBY_BORDER_LOWER(0, 192, 224);
const cv::Scalar LOBBY_BORDER_UPPER(64, 236, 255);

bool all_border_colour(const cv::Mat& rows) {
  cv::Mat inside;
  cv::inRange(rows, LOBBY_BORDER_LOWER, LOBBY_BORDER_UPPER, inside);
  // There is no tolerance: one pixel outside the bounds makes the result false.
  return cv::countNonZero(inside) == static_cast<int>(inside.total());
}

}  // namespace

// The margin counts towards the region that must fit: the B icon at the right bottom ends at row
// 1060, so with a margin of 3 the frame needs at least 1063 rows.
cv::Mat cut_region(const support::Frame& frame, const Region& region, int buffer) {
  return frame(cv::Range(region.top - buffer, region.bottom + buffer),
               cv::Range(region.left - buffer, region.right + buffer));
}

std::span<const ScenePiecePlace> scene_piece_places() { return PIECE_PLACES; }

// Scores all the places without stopping at a match, so one piece that cannot be loaded fails the
// whole call.
std::vector<PieceScore> SceneImageRecognizer::score_pieces(const support::Frame& frame) const {
  std::vector<PieceScore> scores;
  scores.reserve(PIECE_PLACES.size());
  for (const ScenePiecePlace& place : PIECE_PLACES) {
    scores.push_back({place, score(frame, place.region, place.buffer, place.piece)});
  }
  return scores;
}

Region cancel_button_region(IconPosition position) {
  return CANCEL_BUTTON_POSITIONS[static_cast<std::size_t>(position)];
}

// The margin lets a piece lie slightly off its place: one as large as its region has 7 × 7
// possible positions with a margin of 3. The reference is checked before the match, so that a
// missing piece is reported by its file.
double SceneImageRecognizer::score(const support::Frame& frame, const Region& region, int buffer, Name piece) const {
  const cv::Mat reference = loader_.load(piece);
  require_reference(reference, loader_.file(piece));
  return match_template(cut_region(frame, region, buffer), reference);
}

bool SceneImageRecognizer::recognize_selection_timer(const support::Frame& frame, int buffer) const {
  return SELECTION_THRESHOLD.accepts(score(frame, SELECTION_TIMER_REGION, buffer, Name::SELECTION_TIMER));
}

bool SceneImageRecognizer::recognize_selection_complete_button(const support::Frame& frame, int buffer) const {
  return SELECTION_THRESHOLD.accepts(score(frame, SELECTION_BUTTON_REGION, buffer, Name::SELECTION_BUTTON));
}

bool SceneImageRecognizer::recognize_selection_complete(const support::Frame& frame, int buffer) const {
  return THRESHOLD.accepts(score(frame, SELECTION_COMPLETE_REGION, buffer, Name::SELECTION_COMPLETE));
}

bool SceneImageRecognizer::recognize_command(const support::Frame& frame, int buffer) const {
  return THRESHOLD.accepts(score(frame, ESCAPE_RIGHT_HALF_REGION, buffer, Name::ICON_ESCAPE_RIGHT_HALF));
}

// A score of 0.9 is refused here, though it would be enough for the B icon, which
// recognize_cancel_icon looks for at this same place.
bool SceneImageRecognizer::recognize_command_move(const support::Frame& frame, int buffer) const {
  return MOVE_THRESHOLD.accepts(
      score(frame, cancel_button_region(IconPosition::CENTER_BOTTOM), buffer, Name::ICON_BUTTON_Y));
}

bool SceneImageRecognizer::recognize_command_pokemon(const support::Frame& frame, int buffer) const {
  return THRESHOLD.accepts(score(frame, ABILITY_LABEL_REGION, buffer, Name::ABILITY_LABEL));
}

bool SceneImageRecognizer::recognize_command_canceling_window(const support::Frame& frame, int buffer) const {
  // The no button is looked at only when the yes button is not recognised.
  return THRESHOLD.accepts(score(frame, CANCELING_YES_REGION, buffer, Name::CANCELING_YES)) ||
         THRESHOLD.accepts(score(frame, CANCELING_NO_REGION, buffer, Name::CANCELING_NO));
}

// The slack lies in the pieces instead of a margin: piece_region puts them 3 pixels inside the
// region on every side, at rows 95 to 144 and columns 53 to 246.
bool SceneImageRecognizer::recognize_status(const support::Frame& frame) const {
  for (const Name piece : STATUS_PIECES) {
    if (THRESHOLD.accepts(score(frame, STATUS_REGION, 0, piece))) return true;
  }
  return false;
}

bool SceneImageRecognizer::recognize_cancel_icon(const support::Frame& frame, IconPosition position, int buffer) const {
  return THRESHOLD.accepts(score(frame, cancel_button_region(position), buffer, Name::ICON_BUTTON_B));
}

bool recognize_information_view(const support::Frame& frame) {
  // The frame needs at least three rows. With 1080 rows, last is 1079 and the range below covers
  // rows 1077 to 1079, its end being exclusive.
  const int last = frame.rows - 1;
  if (all_border_colour(frame.rowRange(last - 2, last + 1))) return true;
  return all_border_colour(frame.row(0)) && all_border_colour(frame.row(last));
}

}  // namespace arenavox::services::images
