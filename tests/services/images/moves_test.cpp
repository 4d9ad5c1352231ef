/*
 * Checks how the selected move slot is found and how the effectiveness mark on a slot is read. The
 * selection tests paint the highlight strip directly for exact colour limits, then repeat the
 * check on simulated captures. The mark tests pass the selected flag in themselves, because
 * recognize_effectiveness takes it from the caller and uses it to decide whether to invert the
 * mark. The last test swaps and removes reference files to show the order in which the references
 * are tried.
 */
#include "services/images/moves.hpp"

#include <filesystem>
#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "sim/capture.hpp"
#include "sim/moves.hpp"
#include "sim/reference_images.hpp"
#include "sim/textures.hpp"
#include "support/temp_dir.hpp"

namespace arenavox::services::images {
namespace {

using domains::Effectiveness;
using domains::MoveScene;
using repository::images::ImageLoaderFactory;
using repository::images::MoveImageLoader;
using support::Frame;
using ::testing::HasSubstr;

// NONE is a mark in its own right, saying the move has no effect. A slot without a mark, or
// without a move, is std::nullopt instead.
constexpr Effectiveness SUPER = Effectiveness::SUPER_EFFECTIVE;
constexpr Effectiveness EFFECTIVE = Effectiveness::EFFECTIVE;
constexpr Effectiveness NOT_VERY = Effectiveness::NOT_EFFECTIVE;
constexpr Effectiveness NONE = Effectiveness::NO_EFFECT;

// Name and numbers stay fixed, so slots built here differ in nothing but their mark.
sim::SlotMove slot(Effectiveness effectiveness) { return {"じしん", {8, 16}, effectiveness}; }

// A move screen as the program receives it, a little off place.
Frame captured_screen(MoveScene scene, const sim::MoveSlots& slots, std::optional<int> cursor, std::uint64_t seed) {
  // One seed drives both the drawing and the capture noise, which makes a failing screen
  // reproducible.
  return sim::capture(sim::draw_move_screen(scene, slots, {.seed = seed, .offset = {2, -2}, .cursor = cursor}),
                      {.noise_sigma = 2.0, .seed = seed});
}

TEST(IsSelectedMove, NeedsEveryPixelOfTheStripInTheHighlightColour) {
  // Colours are BGR and the limits are inclusive: B up to 128, G from 128, R from 192. So {128,
  // 128, 192} still passes, while {129, 200, 230} fails on blue alone.
  const struct {
    std::string name;
    cv::Vec3b fill;
    std::optional<cv::Vec3b> one_pixel;
    bool selected;
  } cases[] = {
      {"highlight", {24, 206, 246}, {}, true},
      {"lowest bounds", {128, 128, 192}, {}, true},
      {"highest bounds", {0, 255, 255}, {}, true},
      {"one pixel with B above 128", {24, 206, 246}, cv::Vec3b{129, 200, 230}, false},
      {"one pixel with G below 128", {24, 206, 246}, cv::Vec3b{24, 127, 246}, false},
      {"one pixel with R below 192", {24, 206, 246}, cv::Vec3b{24, 206, 191}, false},
      {"dark slot", {62, 56, 52}, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int index = 0; index < MOVE_SLOT_COUNT; ++index) {
      Frame frame = Frame::zeros(support::FRAME_HEIGHT, support::FRAME_WIDTH, CV_8UC3);
      // Slots lie 112 pixels apart, so slot 3 has its strip moved by 336.
      const support::Region strip = HIGHLIGHT_STRIP_REGION.moved(index * 112);
      frame(strip.rect()).setTo(cv::Scalar(c.fill[0], c.fill[1], c.fill[2]));
      // The right and bottom edges are exclusive, so this is the last pixel inside the strip. A
      // check that sampled the strip or stopped one pixel early would miss it.
      if (c.one_pixel) frame.at<cv::Vec3b>(strip.bottom - 1, strip.right - 1) = *c.one_pixel;
      // The rest of the frame is black, so painting one strip must not make a different slot look
      // selected.
      for (int other = 0; other < MOVE_SLOT_COUNT; ++other) {
        EXPECT_EQ(is_selected_move(frame, other), other == index && c.selected) << "slot " << other;
      }
    }
  }
}

TEST(IsSelectedMove, FindsTheSimulatedCursorOnAnySlotAfterCapture) {
  const sim::MoveSlots slots = {slot(SUPER), slot(EFFECTIVE), std::nullopt, slot(NONE)};
  for (const std::optional<int> cursor : {std::optional<int>{}, std::optional<int>{0}, std::optional<int>{1},
                                          std::optional<int>{2}, std::optional<int>{3}}) {
    const Frame frame = captured_screen(MoveScene::COMMAND, slots, cursor, 3);
    for (int index = 0; index < MOVE_SLOT_COUNT; ++index) {
      // An empty optional compares unequal to every int, so without a cursor all slots are
      // expected to be unselected. Slot 2 holds no move, yet the cursor must be found there too.
      EXPECT_EQ(is_selected_move(frame, index), cursor == index)
          << "cursor " << cursor.value_or(-1) << " slot " << index;
    }
  }
}

class MoveMarks : public ::testing::Test {
 protected:
  const MoveImageRecognizer recognizer{ImageLoaderFactory().move()};
};

TEST_F(MoveMarks, RecognisesEveryMarkOnEverySlotOfBothScreensHighlightedOrNot) {
  const Effectiveness marks[] = {SUPER, EFFECTIVE, NOT_VERY, NONE};
  // Each mark on each slot, and each slot once under the cursor.
  for (int turn = 0; turn < MOVE_SLOT_COUNT; ++turn) {
    sim::MoveSlots slots;
    // Each turn rotates the marks by one slot: turn 0 gives SUPER, EFFECTIVE, NOT_VERY, NONE and
    // turn 1 gives EFFECTIVE, NOT_VERY, NONE, SUPER. After four turns each mark has stood on each
    // slot.
    for (int index = 0; index < MOVE_SLOT_COUNT; ++index) slots[index] = slot(marks[(index + turn) % 4]);
    for (const MoveScene scene : domains::ALL_MOVE_SCENES) {
      const bool command = scene == MoveScene::COMMAND;
      if (!command && turn > 0) continue;  // no cursor there: one arrangement shows every mark
      const Frame frame = captured_screen(scene, slots, command ? std::optional<int>(turn) : std::nullopt, turn + 1);
      // A plain Mat copy would share its pixels with the frame and hide a change, so the
      // comparison below needs a deep copy.
      const Frame untouched = frame.clone();
      for (int index = 0; index < MOVE_SLOT_COUNT; ++index) {
        // The cursor was drawn on slot number turn, so the flag has to follow it for the inversion
        // to fit the picture.
        const bool selected = command && index == turn;
        EXPECT_EQ(recognizer.recognize_effectiveness(frame, scene, index, selected), slots[index]->effectiveness)
            << domains::to_string(scene) << " slot " << index << (selected ? " (selected)" : "");
      }
      EXPECT_EQ(cv::norm(frame, untouched, cv::NORM_INF), 0) << "the frame was changed";
    }
  }
}

TEST_F(MoveMarks, GiveNothingWithoutAMarkOrForTheWrongInversion) {
  // Slot 0 has a move without a mark and slot 2 has no move at all. Both must give std::nullopt,
  // not NO_EFFECT.
  const sim::MoveSlots slots = {sim::SlotMove{"まもる", {10, 10}, std::nullopt}, slot(NOT_VERY), std::nullopt,
                                slot(SUPER)};
  const Frame frame = captured_screen(MoveScene::COMMAND, slots, 1, 5);
  EXPECT_EQ(recognizer.recognize_effectiveness(frame, MoveScene::COMMAND, 0, false), std::nullopt);
  EXPECT_EQ(recognizer.recognize_effectiveness(frame, MoveScene::COMMAND, 2, false), std::nullopt);
  // The highlighted slot's mark is drawn inverted; read without inverting it matches nothing.
  EXPECT_EQ(recognizer.recognize_effectiveness(frame, MoveScene::COMMAND, 1, false), std::nullopt);
  // Same frame and slot as the line before, with the flag alone changed, which shows that the flag
  // and not the picture decides about inverting.
  EXPECT_EQ(recognizer.recognize_effectiveness(frame, MoveScene::COMMAND, 1, true), NOT_VERY);
}

TEST(MoveMarkReferences, TheFirstOfSeveralPassingMarksWinsAndAMissingOneIsNamed) {
  const testing::TempDir dir;
  sim::write_reference_images(dir.path());
  // The "effective" mark also stands as the "super-effective" reference: both pass.
  const std::filesystem::path command = dir.path() / "move" / "command";
  // Overwriting has to happen before the recogniser is built, so that it cannot have read the
  // original picture.
  std::filesystem::copy_file(command / "effective.webp", command / "super-effective.webp",
                             std::filesystem::copy_options::overwrite_existing);
  const Frame frame = captured_screen(MoveScene::COMMAND, {slot(EFFECTIVE), slot(NONE), {}, {}}, {}, 7);
  const MoveImageRecognizer doubled(MoveImageLoader(dir.path() / "move"));
  // The slot was drawn with the EFFECTIVE mark, so SUPER can win only because its reference is
  // tried first.
  EXPECT_EQ(doubled.recognize_effectiveness(frame, MoveScene::COMMAND, 0, false), SUPER);

  std::filesystem::remove(command / "not-effective.webp");
  // A new recogniser, so nothing the previous one may have kept can stand in for the removed file.
  // Building it lies outside the try block: the missing file must not fail until it is needed.
  const MoveImageRecognizer missing(MoveImageLoader(dir.path() / "move"));
  EXPECT_EQ(missing.recognize_effectiveness(frame, MoveScene::COMMAND, 0, false), SUPER);  // found before
  try {
    // Slot 1 carries the NONE mark, which neither of the first two references matches, so the
    // search goes on to the removed file and must throw an error that names it.
    missing.recognize_effectiveness(frame, MoveScene::COMMAND, 1, false);
    ADD_FAILURE() << "no error";
  } catch (const std::exception& error) {
    EXPECT_THAT(error.what(), HasSubstr("not-effective.webp"));
  }
}

}  // namespace
}  // namespace arenavox::services::images
