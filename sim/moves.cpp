/*
 * Draws the four move slots of the move selection screen or the Pokémon screen. draw_move_screen
 * draws the screen and hands it to draw_move_slots, which checks the cursor and then draws slot
 * after slot: panel, PP plate, name, PP and mark. Places are given for slot 0 and moved down by
 * the scene's item height times the index, then by the options' offset.
 */
#include "sim/moves.hpp"

#include <stdexcept>

#include <opencv2/core.hpp>

#include "sim/textures.hpp"

namespace arenavox::sim {

namespace {

using domains::MoveScene;

const cv::Scalar COMMAND_SLOT{62, 56, 52};  // close to the ground of the command screen's marks
const cv::Scalar POKEMON_SLOT{84, 64, 50};  // likewise on the Pokémon screen
const cv::Scalar PP_PLATE{40, 34, 30};

// Slot 0's panel; the others follow item_height rows apart.
constexpr support::Region COMMAND_SLOT_0{603, 705, 1470, 1890};
constexpr support::Region POKEMON_SLOT_0{376, 426, 864, 1594};
// Right of the mark, under the name's end; holds the whole PP region with room for offsets.
constexpr support::Region PP_PLATE_0{652, 704, 1738, 1886};

// Slot 0's mark, top-left corner.
cv::Point mark_place(MoveScene scene) {
  // cv::Point takes x first, while a Region lists its rows first: {1485, 667} is column 1485 and
  // row 667, inside COMMAND_SLOT_0's columns 1470 to 1890 and rows 603 to 705.
  return scene == MoveScene::COMMAND ? cv::Point{1485, 667} : cv::Point{1553, 387};
}

cv::Point shifted(cv::Point point, int index, MoveScene scene, Offset offset) {
  return {point.x + offset.dx, point.y + index * domains::item_height(scene) + offset.dy};
}

support::Region shifted(const support::Region& region, Offset offset) { return region.moved(offset.dy, offset.dx); }

cv::Mat inverted(const cv::Mat& image) {
  cv::Mat result;
  cv::bitwise_not(image, result);
  return result;
}

void draw_slot(support::Frame& frame, MoveScene scene, int index, const std::optional<SlotMove>& move, bool selected,
               const MoveScreenOptions& options) {
  const bool command = scene == MoveScene::COMMAND;
  // Gives the four slots of a screen different grain, and screens of neighbouring seeds too: seed
  // 1 gives 7 to 10, seed 2 gives 14 to 17.
  const auto seed = static_cast<unsigned>(options.seed * 7 + static_cast<std::uint64_t>(index));
  const support::Region slot = shifted(move_slot_rect(scene, index), options.offset);
  fill_panel(frame, slot, selected ? HIGHLIGHT_FILL : command ? COMMAND_SLOT : POKEMON_SLOT, seed);
  if (command && (!selected || options.pp_plate_under_cursor)) {
    fill_panel(frame, shifted(pp_plate_rect(index), options.offset), PP_PLATE, seed + 1);
  }
  // The panel and plate are already drawn by now, so an absent move leaves an empty slot, not a
  // hole showing what was in the frame before.
  if (!move) return;
  const cv::Point offset(options.offset.dx, options.offset.dy);
  draw_move_name(frame, scene, index, move->name, selected, offset, options.typeface);
  draw_move_pp(frame, scene, index, move->pp, offset, options.typeface);
  if (move->effectiveness) {
    const cv::Mat mark = effectiveness_mark(scene, *move->effectiveness);
    // Inverted under the cursor, so that a reader who inverts the highlighted slot gets the normal
    // mark back.
    paste(frame, selected ? inverted(mark) : mark, shifted(mark_place(scene), index, scene, options.offset));
  }
}

}  // namespace

support::Region move_slot_rect(MoveScene scene, int index) {
  const support::Region& first = scene == MoveScene::COMMAND ? COMMAND_SLOT_0 : POKEMON_SLOT_0;
  return first.moved(index * domains::item_height(scene));
}

support::Region pp_plate_rect(int index) { return PP_PLATE_0.moved(index * domains::item_height(MoveScene::COMMAND)); }

void draw_move_slots(support::Frame& frame, MoveScene scene, const MoveSlots& slots, const MoveScreenOptions& options) {
  // Both cursor checks come before any drawing, so a refused call leaves the frame as it was.
  if (options.cursor && (*options.cursor < 0 || *options.cursor >= static_cast<int>(slots.size()))) {
    throw std::invalid_argument("the cursor must be on one of the four slots");
  }
  if (options.cursor && scene != MoveScene::COMMAND) {
    throw std::invalid_argument("only the move selection screen has a cursor");
  }
  for (int index = 0; index < static_cast<int>(slots.size()); ++index) {
    // An absent cursor compares unequal to every index, so no slot is highlighted then.
    draw_slot(frame, scene, index, slots[static_cast<std::size_t>(index)], options.cursor == index, options);
  }
}

support::Frame draw_move_screen(MoveScene scene, const MoveSlots& slots, const MoveScreenOptions& options) {
  // The screen gets the same seed and offset as the slots, so that its own elements and the slots
  // move together.
  support::Frame frame = draw_screen(scene == MoveScene::COMMAND ? Screen::MOVE : Screen::POKEMON,
                                     {.seed = options.seed, .offset = options.offset});
  draw_move_slots(frame, scene, slots, options);
  return frame;
}

}  // namespace arenavox::sim
