/*
 * Checks that a move reader turns a captured frame into four optional moves and an optional
 * cursor, or into nothing when the frame shows no move screen. Simulated screens are drawn, passed
 * through a capture step and read to completion by run_async. In the fixture tests a scripted OCR
 * supplies names and PP, so scene, effectiveness mark and highlight have to come from the pixels.
 * Later tests swap in a reader without an engine and then the real OCR, the latter over damaged
 * slots.
 */
#include "services/moves.hpp"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sim/capture.hpp"
#include "sim/moves.hpp"
#include "sim/reference_images.hpp"
#include "sim/screens.hpp"
#include "support/async_test.hpp"
#include "support/scripted_move_reader.hpp"
#include "support/temp_dir.hpp"

namespace arenavox::services {
namespace {

using domains::Effectiveness;
using domains::Fraction;
using domains::Move;
using domains::MoveScene;
using repository::images::ImageLoaderFactory;
using support::Frame;
using testing::run_async;
using testing::ScriptedMoveReader;

sim::SlotMove slot(std::string name, Fraction pp, std::optional<Effectiveness> effectiveness) {
  return {std::move(name), pp, effectiveness};
}

// The slots pair every mark used here, and the case of no mark, with a different PP state: 13/16
// partly used, 10/10 full, 4/16 low and 0/16 spent. The zero matters because a spent move must
// still be read as a move. make_reader scripts the same names and PP, so a change here needs the
// same change there.
const sim::MoveSlots SLOTS = {
    slot("じしん", {13, 16}, Effectiveness::SUPER_EFFECTIVE), slot("まもる", {10, 10}, std::nullopt),
    slot("テラバースト", {4, 16}, Effectiveness::NOT_EFFECTIVE), slot("ねこだまし", {0, 16}, Effectiveness::NO_EFFECT)};

// The (1, 1) offset and the noise keep the frame from matching the references pixel for pixel, so
// recognition has to tolerate small differences. A nullopt cursor asks for a screen without a
// highlighted slot.
Frame move_screen(MoveScene scene, std::optional<int> cursor) {
  return sim::capture(sim::draw_move_screen(scene, SLOTS, {.seed = 6, .offset = {1, 1}, .cursor = cursor}),
                      {.noise_sigma = 2.0});
}

class MoveReading : public ::testing::Test {
 protected:
  // The reader over the shipped references, or over `image_root` when given.
  MoveReader make_reader(std::optional<std::filesystem::path> image_root = std::nullopt) {
    const ImageLoaderFactory factory(image_root);
    scene_recognizers_.push_back(std::make_unique<images::SceneImageRecognizer>(factory.scene()));
    auto ocr = std::make_unique<ScriptedMoveReader>();
    // The address is taken before the unique_ptr is moved into the reader. From then on the reader
    // owns the object, and ocr_ lets a test change the script or inspect the calls only while that
    // reader is alive.
    ocr_ = ocr.get();
    ocr_->names = {{0, "じしん"}, {1, "まもる"}, {2, "テラバースト"}, {3, "ねこだまし"}};
    ocr_->pps = {{0, Fraction{13, 16}}, {1, Fraction{10, 10}}, {2, Fraction{4, 16}}, {3, Fraction{0, 16}}};
    return MoveReader(images::MoveImageRecognizer(factory.move()), *scene_recognizers_.back(), std::move(ocr));
  }

  ScriptedMoveReader* ocr_ = nullptr;
  // Held by the fixture because the reader is given a recogniser it does not own. Each sits behind
  // its own pointer, so growth of the vector does not move it, and the fixture outlives the
  // readers local to a test body.
  std::vector<std::unique_ptr<images::SceneImageRecognizer>> scene_recognizers_;
};

TEST_F(MoveReading, ReadsTheFourSlotsOfTheMoveSelectionScreenWithItsCursor) {
  MoveReader reader = make_reader();
  const std::optional<domains::Moves> moves = run_async(reader.read(move_screen(MoveScene::COMMAND, 2)));
  ASSERT_TRUE(moves);
  EXPECT_EQ(moves->items(), (std::vector<std::optional<Move>>{
                                Move{"じしん", Effectiveness::SUPER_EFFECTIVE, Fraction{13, 16}, false},
                                Move{"まもる", std::nullopt, Fraction{10, 10}, false},
                                Move{"テラバースト", Effectiveness::NOT_EFFECTIVE, Fraction{4, 16}, true},
                                Move{"ねこだまし", Effectiveness::NO_EFFECT, Fraction{0, 16}, false},
                            }));
  ASSERT_TRUE(moves->cursor());
  EXPECT_EQ(moves->cursor()->index, 2);
  // The eight reads were in flight together, each name read told whether its slot is highlighted.
  EXPECT_EQ(ocr_->most_in_flight, 8);
  // Four slots with one name read and one PP read each make eight calls. The size is asserted
  // first so that the loop below cannot pass by running over an empty list.
  ASSERT_EQ(ocr_->calls.size(), 8U);
  for (const auto& call : ocr_->calls) {
    EXPECT_EQ(call.scene, MoveScene::COMMAND);
    // Only name reads are checked for the highlight flag. With the cursor at 2 it must be true for
    // index 2 and false for 0, 1 and 3.
    if (call.what == "name") {
      EXPECT_EQ(call.selected, call.index == 2) << call.index;
    }
  }
}

TEST_F(MoveReading, ReadsThePokemonScreenWithoutACursor) {
  MoveReader reader = make_reader();
  const std::optional<domains::Moves> moves = run_async(reader.read(move_screen(MoveScene::POKEMON, std::nullopt)));
  ASSERT_TRUE(moves);
  // Asserted before the entries are indexed, since operator[] on a vector does no bounds check.
  ASSERT_EQ(moves->items().size(), 4U);
  EXPECT_EQ(moves->items()[0], (Move{"じしん", Effectiveness::SUPER_EFFECTIVE, Fraction{13, 16}, false}));
  EXPECT_EQ(moves->items()[3], (Move{"ねこだまし", Effectiveness::NO_EFFECT, Fraction{0, 16}, false}));
  EXPECT_EQ(moves->cursor(), std::nullopt);
  for (const auto& call : ocr_->calls) EXPECT_EQ(call.scene, MoveScene::POKEMON);
}

// Off the move screens the result is nullopt, not a Moves with four empty slots. Screen::COMMAND
// counts as such a screen here, although MoveScene::COMMAND is one the reader accepts.
TEST_F(MoveReading, ReadsNothingOffTheMoveScreens) {
  MoveReader reader = make_reader();
  for (const sim::Screen screen : {sim::Screen::BATTLE, sim::Screen::COMMAND, sim::Screen::POKEMON_DETAILS,
                                   sim::Screen::SELECTION, sim::Screen::CANCELING_YES}) {
    EXPECT_EQ(run_async(reader.read(sim::capture(sim::draw_screen(screen, {.seed = 2})))), std::nullopt)
        << sim::name(screen);
  }
  // One reader served all five screens, so an empty call list shows that the scene is settled
  // before any OCR is started.
  EXPECT_TRUE(ocr_->calls.empty());
}

// Without the ability label's reference the Pokémon screen test fails; a frame that shows the
// move selection screen never gets that far.
TEST_F(MoveReading, TakesTheMoveSelectionScreenWithoutTestingForThePokemonScreen) {
  const testing::TempDir dir;
  sim::write_reference_images(dir.path());
  // The reference is removed before the reader is made, yet the failure is expected from read()
  // and not from make_reader: a missing image shows only when a recognition needs it.
  std::filesystem::remove(dir.path() / "scene" / "ability-label.webp");
  MoveReader reader = make_reader(dir.path());
  Frame frame = sim::draw_move_screen(MoveScene::COMMAND, SLOTS);
  sim::draw_pokemon_panel(frame, true);  // both screens' elements at once
  const auto moves = run_async(reader.read(sim::capture(frame)));
  ASSERT_TRUE(moves);
  EXPECT_EQ(ocr_->calls.front().scene, MoveScene::COMMAND);
  // This is the control for the read above. A battle frame does not pass as the move selection
  // screen, so the reader goes on to the Pokémon test and hits the missing reference. Without this
  // line the first read could succeed merely because the file was not needed at all.
  EXPECT_THROW(run_async(reader.read(sim::capture(sim::draw_screen(sim::Screen::BATTLE)))), std::runtime_error);
}

TEST_F(MoveReading, LeavesOutWhatCannotBeRead) {
  MoveReader reader = make_reader();
  // The script is changed through ocr_ after the reader was built, which works because the reader
  // consults this same object during read().
  ocr_->names[0] = std::nullopt;  // no name: the slot is absent whatever else could be read
  ocr_->names[1] = "";            // an empty name likewise
  ocr_->pps[2] = std::nullopt;    // no PP: a move without PP
  const auto moves = run_async(reader.read(move_screen(MoveScene::COMMAND, 0)));
  ASSERT_TRUE(moves);
  EXPECT_EQ(moves->items()[0], std::nullopt);
  EXPECT_EQ(moves->items()[1], std::nullopt);
  EXPECT_EQ(moves->items()[2], (Move{"テラバースト", Effectiveness::NOT_EFFECTIVE, std::nullopt, false}));
  EXPECT_EQ(moves->cursor(), std::nullopt);  // the highlighted slot 0 has no name
}

// A slot without a name is never looked at for its mark: with the references gone, only the
// slots that have one fail.
TEST_F(MoveReading, LooksForTheMarkOnlyOnceANameWasRead) {
  // Declared before the reader so that it is destroyed after it; the reference images are still
  // looked up in this directory while reading.
  const testing::TempDir dir;
  sim::write_reference_images(dir.path());
  std::filesystem::remove_all(dir.path() / "move");
  MoveReader reader = make_reader(dir.path());
  for (int index = 0; index < 4; ++index) ocr_->names[index] = std::nullopt;
  const auto moves = run_async(reader.read(move_screen(MoveScene::COMMAND, 0)));
  ASSERT_TRUE(moves);
  EXPECT_EQ(moves->items(), std::vector<std::optional<Move>>(4));
  // With one name restored, slot 3 needs its mark, and the lookup runs into the deleted
  // references. The same frame read without error a moment ago, so the name alone makes the
  // difference.
  ocr_->names[3] = "ねこだまし";
  EXPECT_THROW(run_async(reader.read(move_screen(MoveScene::COMMAND, 0))), std::runtime_error);
}

TEST_F(MoveReading, FailsWhenAnOcrReadFails) {
  MoveReader reader = make_reader();
  // A read that throws differs from one that returns nullopt: the latter leaves a gap in the
  // result, while the former must fail the whole reading, even though the other slots are
  // readable.
  ocr_->failing_index = 1;
  EXPECT_THROW(run_async(reader.read(move_screen(MoveScene::COMMAND, 0))), std::runtime_error);
}

TEST(MoveReadingWithoutOcr, GivesFourAbsentSlotsOnAMoveScreenAndNothingElsewhere) {
  const ImageLoaderFactory factory;
  const images::SceneImageRecognizer scenes(factory.scene());
  MoveReader reader(images::MoveImageRecognizer(factory.move()), scenes, ocr::MoveReader::of_no_engine());
  for (const MoveScene scene : domains::ALL_MOVE_SCENES) {
    const auto moves = run_async(reader.read(move_screen(scene, std::nullopt)));
    // A present result with four empty entries still tells the caller that a move screen was seen.
    // That is distinct from the nullopt expected for the battle screen below.
    ASSERT_TRUE(moves);
    EXPECT_EQ(moves->items(), std::vector<std::optional<Move>>(4));
  }
  EXPECT_EQ(run_async(reader.read(sim::capture(sim::draw_screen(sim::Screen::BATTLE)))), std::nullopt);
}

// Slots half drawn, smeared or shifted far off their places, read with the real OCR: whatever
// is read, the reading completes with four entries.
TEST(MoveReadingOfBrokenSlots, NeverFails) {
  const ImageLoaderFactory factory;
  const images::SceneImageRecognizer scenes(factory.scene());
  ocr::TextRecognizer recognizer({.tessdata = {}, .threads = 2});
  MoveReader reader(
      images::MoveImageRecognizer(factory.move()), scenes,
      std::make_unique<ocr::WinOcrMoveReader>("ja", ocr::load_move_vocabulary(), recognize_on(recognizer)));
  std::vector<Frame> frames;
  // The lower half of every slot painted over by the battle scene.
  Frame half = sim::draw_move_screen(MoveScene::COMMAND, SLOTS, {.seed = 3, .offset = {}, .cursor = 1});
  const Frame background = sim::battle_background(3);
  for (int index = 0; index < 4; ++index) {
    const support::Region slot = sim::move_slot_rect(MoveScene::COMMAND, index);
    const cv::Rect lower = support::Region{slot.top + slot.height() / 2, slot.bottom, slot.left, slot.right}.rect();
    // Both sides use the same rectangle, so size and type agree and copyTo writes straight into
    // the pixels of the larger frame instead of allocating a new image.
    background(lower).copyTo(half(lower));
  }
  frames.push_back(half);
  // Slots drawn twelve pixels off, cut by their regions' edges.
  Frame shifted = sim::draw_screen(sim::Screen::POKEMON, {.seed = 4});
  // Only the slots are displaced. The screen beneath was drawn without an offset, so the scene can
  // still be recognised and the reading gets as far as the slots.
  sim::draw_move_slots(shifted, MoveScene::POKEMON, SLOTS, {.seed = 4, .offset = {-12, 12}, .cursor = std::nullopt});
  frames.push_back(shifted);
  // Grain over everything but the screen's own element.
  Frame noisy = sim::draw_move_screen(MoveScene::COMMAND, SLOTS, {.seed = 5, .offset = {}, .cursor = 0});
  cv::Mat noise(noisy.size(), noisy.type());
  cv::randu(noise, cv::Scalar::all(0), cv::Scalar::all(255));
  // The arguments are x, y, width and height, so the noise replaces columns 1400 to 1919 and rows
  // 560 to 1059. The frame must be at least 1920 by 1060, or OpenCV rejects the rectangle.
  noise(cv::Rect(1400, 560, 520, 500)).copyTo(noisy(cv::Rect(1400, 560, 520, 500)));
  frames.push_back(noisy);
  for (const Frame& frame : frames) {
    std::optional<domains::Moves> moves;
    // The assignment sits inside the macro, so moves is declared outside it. If the read throws,
    // moves stays empty and the assertion below ends the test before it is dereferenced.
    EXPECT_NO_THROW(moves = run_async(reader.read(sim::capture(frame))));
    ASSERT_TRUE(moves);
    EXPECT_EQ(moves->items().size(), 4U);
  }
}

}  // namespace
}  // namespace arenavox::services
