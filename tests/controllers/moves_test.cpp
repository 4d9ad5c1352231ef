/*
 * Drives the move controller with simulated, captured screens and checks what its two callbacks
 * receive. A request for the moves or the cursor stays pending until a frame is handled. That
 * frame is then read once, and the result goes to the callbacks, moves before cursor. The fixture
 * replaces OCR with a scripted reader, so the tests can count readings, fail one or slip in a
 * request halfway. The last test swaps in the real OCR and compares the spoken sentences.
 */
#include "controllers/moves.hpp"

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/notifications/texts.hpp"
#include "repository/images.hpp"
#include "sim/capture.hpp"
#include "sim/moves.hpp"
#include "sim/screens.hpp"
#include "support/async_test.hpp"
#include "support/scripted_move_reader.hpp"

namespace arenavox::controllers {
namespace {

using domains::Cursor;
using domains::Effectiveness;
using domains::Fraction;
using domains::Move;
using domains::Moves;
using domains::MoveScene;
using support::Frame;
using testing::run_async;
using testing::ScriptedMoveReader;

// Two filled slots and two empty ones, so one screen covers both a readable move and an absent
// one. The scripted names and PP in the fixture repeat these values and have to be changed
// together with them.
const sim::MoveSlots SLOTS = {sim::SlotMove{"じしん", {8, 16}, Effectiveness::SUPER_EFFECTIVE},
                              sim::SlotMove{"インファイト", {3, 8}, Effectiveness::NOT_EFFECTIVE}, std::nullopt,
                              std::nullopt};

// Rendered on first use and then shared by the tests as a const frame. The cursor stands on index
// 1, which is the index the cursor expectations rely on.
const Frame& move_selection() {
  static const Frame frame =
      sim::capture(sim::draw_move_screen(MoveScene::COMMAND, SLOTS, {.seed = 8, .cursor = 1}), {.noise_sigma = 2.0});
  return frame;
}
// Drawn with no cursor, so a cursor request on this screen has to be answered with an empty
// optional even though moves are visible.
const Frame& pokemon_screen() {
  static const Frame frame =
      sim::capture(sim::draw_move_screen(MoveScene::POKEMON, SLOTS, {.seed = 8, .offset = {}, .cursor = std::nullopt}));
  return frame;
}
const Frame& battle() {
  static const Frame frame = sim::capture(sim::draw_screen(sim::Screen::BATTLE, {.seed = 8}));
  return frame;
}

const repository::images::ImageLoaderFactory& factory() {
  static const repository::images::ImageLoaderFactory instance;
  return instance;
}
const services::images::SceneImageRecognizer& scene_recognizer() {
  static const services::images::SceneImageRecognizer instance(factory().scene());
  return instance;
}

// What the controller hands over, in order: "moves" or "cursor" with the reading.
struct Handed {
  std::string what;
  std::optional<Moves> moves;
  std::optional<Cursor<Move>> cursor;
};

// Members are destroyed in reverse order of declaration, so the controller goes first and the
// reader it was built on outlives it. The callbacks capture the fixture and append to handed_,
// which therefore records the order of delivery across both of them.
class MoveControllerTest : public ::testing::Test {
 protected:
  MoveControllerTest() {
    auto ocr = std::make_unique<ScriptedMoveReader>();
    // The raw pointer has to be taken before ownership moves into the reader below. It stays
    // usable for scripting and counting because reader_ lives as long as the fixture.
    ocr_ = ocr.get();
    ocr_->names = {{0, "じしん"}, {1, "インファイト"}};
    ocr_->pps = {{0, Fraction{8, 16}}, {1, Fraction{3, 8}}};
    reader_ = std::make_unique<services::MoveReader>(services::images::MoveImageRecognizer(factory().move()),
                                                     scene_recognizer(), std::move(ocr));
    controller_ = std::make_unique<MoveController>(
        *reader_,
        [this](std::optional<Moves> moves) -> asio::awaitable<void> {
          // Throws before anything is recorded, so a failed delivery leaves handed_ untouched.
          if (fail_moves_callback_) throw std::runtime_error("speech failed");
          handed_.push_back({"moves", std::move(moves), std::nullopt});
          co_return;
        },
        [this](std::optional<Cursor<Move>> cursor) -> asio::awaitable<void> {
          handed_.push_back({"cursor", std::nullopt, std::move(cursor)});
          co_return;
        });
  }

  // One reading of a frame accounts for eight recorded OCR calls. Integer division drops a partial
  // reading: 16 calls count as 2, 15 as 1.
  int readings() const { return static_cast<int>(ocr_->calls.size()) / 8; }

  ScriptedMoveReader* ocr_ = nullptr;
  std::unique_ptr<services::MoveReader> reader_;
  std::unique_ptr<MoveController> controller_;
  std::vector<Handed> handed_;
  bool fail_moves_callback_ = false;
};

// Frames arrive continuously, so without a pending request not even the OCR may run.
TEST_F(MoveControllerTest, ReadsNothingWithoutARequest) {
  run_async(controller_->handle_image(move_selection()));
  EXPECT_TRUE(ocr_->calls.empty());
  EXPECT_TRUE(handed_.empty());
}

TEST_F(MoveControllerTest, AnswersEachRequestOnceWithTheNextFrameWhateverItShows) {
  const struct {
    std::string name;
    const Frame* frame;
    bool moves, cursor;
    bool moves_present;
    // Empty means the cursor is expected to be handed over as an absent value, not that the
    // callback stays silent. In rows that request only the moves it is not looked at.
    std::optional<int> cursor_index;
  } cases[] = {
      {"moves on the move selection screen", &move_selection(), true, false, true, {}},
      {"cursor on the move selection screen", &move_selection(), false, true, true, 1},
      {"moves off the move screens", &battle(), true, false, false, {}},
      {"cursor off the move screens", &battle(), false, true, false, {}},
      {"cursor on the Pokémon screen", &pokemon_screen(), false, true, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The controller is shared by all rows, so only the record is cleared here. A request left
    // over from one row would show up as an extra entry in the next.
    handed_.clear();
    if (c.moves) controller_->request_moves();
    if (c.cursor) controller_->request_cursor();
    run_async(controller_->handle_image(*c.frame));
    // Exactly one entry is required even on the battle screen, where the reading is empty: a
    // request is used up by an answer of "nothing there" as well.
    ASSERT_EQ(handed_.size(), 1U);
    EXPECT_EQ(handed_[0].what, c.moves ? "moves" : "cursor");
    if (c.moves) {
      EXPECT_EQ(handed_[0].moves.has_value(), c.moves_present);
    }
    if (c.cursor) {
      EXPECT_EQ(handed_[0].cursor.has_value(), c.cursor_index.has_value());
      if (handed_[0].cursor) {
        EXPECT_EQ(handed_[0].cursor->index, *c.cursor_index);
      }
    }
    run_async(controller_->handle_image(*c.frame));  // the request is gone
    EXPECT_EQ(handed_.size(), 1U);
  }
}

TEST_F(MoveControllerTest, ServesBothRequestsWithOneReadingMovesFirst) {
  // Requested in the opposite order to the expected delivery, which shows that the order is fixed
  // by the controller and not by who asked first.
  controller_->request_cursor();
  controller_->request_moves();
  run_async(controller_->handle_image(move_selection()));
  EXPECT_EQ(readings(), 1);
  ASSERT_EQ(handed_.size(), 2U);
  EXPECT_EQ(handed_[0].what, "moves");
  EXPECT_EQ(handed_[1].what, "cursor");
  ASSERT_TRUE(handed_[0].moves && handed_[1].cursor);
  // The cursor has to equal the one derived from the delivered moves, so both answers describe the
  // same frame.
  EXPECT_EQ(handed_[1].cursor, handed_[0].moves->cursor());
}

TEST_F(MoveControllerTest, ARequestMadeDuringAReadingIsServedByIt) {
  controller_->request_moves();
  // The hook runs while names are being read, after the reading has started for the moves alone.
  // The cursor request must still be picked up when the results are handed out, without a second
  // reading.
  ocr_->on_name_read = [this] { controller_->request_cursor(); };
  run_async(controller_->handle_image(move_selection()));
  EXPECT_EQ(readings(), 1);
  ASSERT_EQ(handed_.size(), 2U);
  EXPECT_EQ(handed_[1].what, "cursor");
}

TEST_F(MoveControllerTest, KeepsBothRequestsWhenTheReadingFails) {
  controller_->request_moves();
  controller_->request_cursor();
  ocr_->failing_index = 0;
  EXPECT_THROW(run_async(controller_->handle_image(move_selection())), std::runtime_error);
  EXPECT_TRUE(handed_.empty());
  ocr_->failing_index.reset();
  run_async(controller_->handle_image(move_selection()));
  // Two readings means at least 16 recorded calls, so the failed pass counts too. Both requests
  // survived it, since nothing is requested again before the second frame.
  EXPECT_EQ(readings(), 2);
  ASSERT_EQ(handed_.size(), 2U);
}

TEST_F(MoveControllerTest, KeepsTheMovesRequestAndSkipsTheCursorWhenTheMovesCallbackFails) {
  controller_->request_moves();
  controller_->request_cursor();
  // The exception comes from the moves callback, after a successful reading. The cursor, next in
  // line, must not be delivered, and the following frame has to serve both in the usual order.
  fail_moves_callback_ = true;
  EXPECT_THROW(run_async(controller_->handle_image(move_selection())), std::runtime_error);
  EXPECT_TRUE(handed_.empty());
  fail_moves_callback_ = false;
  run_async(controller_->handle_image(move_selection()));
  ASSERT_EQ(handed_.size(), 2U);
  EXPECT_EQ(handed_[0].what, "moves");
  EXPECT_EQ(handed_[1].what, "cursor");
}

// From the simulated screen to the spoken text, with the real OCR and the shipped vocabulary.
TEST(MoveControllerSpeech, SpeaksTheMovesAndTheCursorAsReadFromTheScreen) {
  // Declared ahead of the reader that is given access to it, so it is destroyed after the reader.
  services::ocr::TextRecognizer recognizer({.tessdata = {}, .threads = 2});
  services::MoveReader reader(services::images::MoveImageRecognizer(factory().move()), scene_recognizer(),
                              std::make_unique<services::ocr::WinOcrMoveReader>(
                                  "ja", services::ocr::load_move_vocabulary(), recognize_on(recognizer)));
  const app::notifications::SpokenTexts texts;
  std::vector<std::string> spoken;
  MoveController controller(
      reader,
      [&](std::optional<Moves> moves) -> asio::awaitable<void> {
        spoken.push_back(texts.moves(moves));
        co_return;
      },
      [&](std::optional<Cursor<Move>> cursor) -> asio::awaitable<void> {
        spoken.push_back(texts.move_cursor(cursor));
        co_return;
      });
  for (const Frame* frame : {&move_selection(), &battle()}) {
    controller.request_moves();
    controller.request_cursor();
    run_async(controller.handle_image(*frame));
  }
  // Two sentences per frame. Only the current PP is spoken (8 of 8/16, 3 of 3/8), each empty slot
  // becomes 認識不可, and cursor index 1 is spoken as the 2nd. The battle frame yields the two "could
  // not read" sentences.
  EXPECT_EQ(spoken, (std::vector<std::string>{"技。じしん、抜群、8。インファイト、いまひとつ、3。認識不可。認識不可",
                                              "2番目、インファイト、いまひとつ、3", "技が読み込めませんでした",
                                              "カーソルを認識できませんでした"}));
}

}  // namespace
}  // namespace arenavox::controllers
