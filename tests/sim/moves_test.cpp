/*
 * Draws move screens and compares them pixel by pixel. The same scene, slots and options must give
 * the same frame, so the tests change only the cursor and put any difference down to it. A cursor
 * that the scene has no place for must be refused with an exception.
 */
#include "sim/moves.hpp"

#include <stdexcept>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

namespace arenavox::sim {
namespace {

using domains::Effectiveness;
using domains::MoveScene;

// Covers a move with an effectiveness, one without, and an empty slot in third place, which must
// still be drawable and able to take the cursor.
const MoveSlots SLOTS = {SlotMove{"じしん", {8, 16}, Effectiveness::SUPER_EFFECTIVE},
                         SlotMove{"まもる", {0, 10}, std::nullopt}, std::nullopt,
                         SlotMove{"テラバースト", {16, 16}, Effectiveness::NO_EFFECT}};

// The largest difference in any channel must be zero, so one changed value is enough to tell two
// images apart.
bool identical(const cv::Mat& a, const cv::Mat& b) { return cv::norm(a, b, cv::NORM_INF) == 0; }

TEST(MoveScreens, AreDeterministicAndShowTheCursor) {
  for (const MoveScene scene : domains::ALL_MOVE_SCENES) {
    const auto frame = draw_move_screen(scene, SLOTS, {.seed = 3, .offset = {1, -1}, .cursor = std::nullopt});
    EXPECT_EQ(frame.size(), cv::Size(support::FRAME_WIDTH, support::FRAME_HEIGHT));
    EXPECT_TRUE(
        identical(frame, draw_move_screen(scene, SLOTS, {.seed = 3, .offset = {1, -1}, .cursor = std::nullopt})));
  }
  EXPECT_FALSE(identical(draw_move_screen(MoveScene::COMMAND, SLOTS, {.seed = 3, .offset = {}, .cursor = 0}),
                         draw_move_screen(MoveScene::COMMAND, SLOTS, {.seed = 3, .offset = {}, .cursor = 1})));
}

// The highlight fills the slot but not the plate under the PP: the PP of the slot under the
// cursor looks exactly as it does elsewhere.
TEST(MoveScreens, DrawTheHighlightedSlotsPpOnItsUsualPlate) {
  for (int index = 0; index < 4; ++index) {
    const auto plain = draw_move_screen(MoveScene::COMMAND, SLOTS, {.seed = 5, .offset = {}, .cursor = std::nullopt});
    const auto highlighted = draw_move_screen(MoveScene::COMMAND, SLOTS, {.seed = 5, .offset = {}, .cursor = index});
    const support::Region pp = move_pp_rect(MoveScene::COMMAND, index);
    EXPECT_TRUE(identical(plain(pp.rect()), highlighted(pp.rect()))) << "slot " << index;
    // The name area must change, or the PP check above would also pass if no highlight were drawn
    // at all.
    const cv::Rect name = move_name_rect(MoveScene::COMMAND, index).rect();
    EXPECT_FALSE(identical(plain(name), highlighted(name)));
  }
}

TEST(MoveScreens, RefuseACursorThatTheScreenCannotShow) {
  // Slots count from 0 to 3, so 4 is the first index past the end.
  EXPECT_THROW(draw_move_screen(MoveScene::COMMAND, SLOTS, {.seed = 1, .offset = {}, .cursor = 4}),
               std::invalid_argument);
  // Index 0 is valid on the command screen; here it is the scene that takes no cursor.
  EXPECT_THROW(draw_move_screen(MoveScene::POKEMON, SLOTS, {.seed = 1, .offset = {}, .cursor = 0}),
               std::invalid_argument);
}

}  // namespace
}  // namespace arenavox::sim
