/*
 * Maps the move enums to fixed strings and pixel pitches, and finds the selected slot in a list of
 * moves.
 */
#include "domains/moves.hpp"

#include <utility>

namespace arenavox::domains {

std::string_view to_string(Effectiveness effectiveness) {
  switch (effectiveness) {
    case Effectiveness::SUPER_EFFECTIVE:
      return "SUPER_EFFECTIVE";
    case Effectiveness::EFFECTIVE:
      return "EFFECTIVE";
    case Effectiveness::NOT_EFFECTIVE:
      return "NOT_EFFECTIVE";
    case Effectiveness::NO_EFFECT:
      return "NO_EFFECT";
  }
  // Reached only by a value outside the four members, such as one made by a cast.
  return "UNKNOWN";
}

std::string_view file_name(Effectiveness effectiveness) {
  switch (effectiveness) {
    case Effectiveness::SUPER_EFFECTIVE:
      return "super-effective";
    case Effectiveness::EFFECTIVE:
      return "effective";
    case Effectiveness::NOT_EFFECTIVE:
      return "not-effective";
    case Effectiveness::NO_EFFECT:
      return "no-effect";
  }
  return "unknown";
}

Moves::Moves(std::vector<std::optional<Move>> items) : items_(std::move(items)) {}

std::optional<Cursor<Move>> Moves::cursor() const {
  for (std::size_t i = 0; i < items_.size(); ++i) {
    // The index is the slot's position, not a count of the moves read: with slot 0 absent and slot
    // 1 selected it is 1. The move is copied, so the cursor does not depend on this object's
    // lifetime.
    if (items_[i] && items_[i]->selected) return Cursor<Move>{static_cast<int>(i), *items_[i]};
  }
  return std::nullopt;
}

namespace {
// Slot pitch of each move screen.
constexpr int HEIGHTS[] = {112, 86};
}  // namespace

// Every value but COMMAND takes the second pitch, so a further screen needs a case here as well as
// an array entry.
int item_height(MoveScene scene) { return HEIGHTS[scene == MoveScene::COMMAND ? 0 : 1]; }

std::string_view to_string(MoveScene scene) { return scene == MoveScene::COMMAND ? "COMMAND" : "POKEMON"; }

std::string_view folder_name(MoveScene scene) { return scene == MoveScene::COMMAND ? "command" : "pokemon"; }

}  // namespace arenavox::domains
