/*
 * Checks when a controller speaks an HP value, given a series of readings from the command and
 * move places of the screen. Most cases are tables: run_sequences() feeds the frames to a new
 * controller one at a time and records in which frame the handler was called and with what. Later
 * tests cover logging, a handler that throws, and the two controllers that first read the values
 * from an image. State builds up inside a controller from frame to frame, so the order of requests
 * and handle() calls decides the outcome.
 */
#include "controllers/hp.hpp"

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "sim/capture.hpp"
#include "sim/hp.hpp"
#include "sim/screens.hpp"
#include "support/async_test.hpp"
#include "support/log_capture.hpp"

namespace arenavox::controllers {
namespace {

using domains::Fraction;
using domains::HpScene;

// What happens before a frame is handled.
enum class Ask : std::uint8_t { NOTHING, REQUEST, NEXT_COMMAND };

template <typename T>
struct Frame {
  // A place without an entry shows no value in this frame, which differs from an entry of 0.
  std::map<HpScene, T> reading;
  Ask ask = Ask::NOTHING;
};

template <typename T>
struct Spoken {
  int frame;
  // Empty when the handler was called without a value, as happens for a request made before
  // anything was read.
  std::optional<T> value;
  friend bool operator==(const Spoken&, const Spoken&) = default;
  // Lets a failed comparison print frames and values in readable form.
  friend std::ostream& operator<<(std::ostream& out, const Spoken& spoken) {
    out << "frame " << spoken.frame << ": ";
    if (!spoken.value) return out << "absent";
    if constexpr (std::is_same_v<T, Fraction>) {
      return out << spoken.value->numerator << "/" << spoken.value->denominator;
    } else {
      return out << *spoken.value;
    }
  }
};

template <typename T>
struct Sequence {
  std::string what;
  std::vector<Frame<T>> frames;
  // The complete list of expected calls in order, so a value spoken too often fails as well.
  std::vector<Spoken<T>> spoken;
};

template <typename T>
std::map<HpScene, T> at_move(T value) {
  return {{HpScene::MOVE, value}};
}
template <typename T>
std::map<HpScene, T> at_command(T value) {
  return {{HpScene::COMMAND, value}};
}
template <typename T>
std::map<HpScene, T> at_both(T command, T move) {
  return {{HpScene::COMMAND, command}, {HpScene::MOVE, move}};
}

template <typename T>
void run_sequences(const std::vector<Sequence<T>>& sequences, typename HpController<T>::Equality eq) {
  for (const Sequence<T>& sequence : sequences) {
    SCOPED_TRACE(sequence.what);
    std::vector<Spoken<T>> spoken;
    int index = 0;
    // Built anew for every sequence, so no earlier value or pending request leaks into the next
    // one.
    HpController<T> controller(
        [&](std::optional<T> value) -> asio::awaitable<void> {
          // The index is captured by reference and raised after handle() has finished, so it names
          // the frame that caused the call.
          spoken.push_back({index, value});
          co_return;
        },
        eq);
    for (const Frame<T>& frame : sequence.frames) {
      // A request is made before the frame is handled, so that very frame can already serve it.
      if (frame.ask == Ask::REQUEST) controller.request();
      if (frame.ask == Ask::NEXT_COMMAND) controller.request_next_command();
      testing::run_async(controller.handle(frame.reading));
      ++index;
    }
    EXPECT_EQ(spoken, sequence.spoken);
  }
}

TEST(HpControllerTest, OpponentSequences) {
  const std::map<HpScene, double> none;
  const auto move = at_move<double>;
  const auto command = at_command<double>;
  const auto both = at_both<double>;
  // Frames count from 0. In the first sequence the bar falls from 0.50 to 0.40, first reached in
  // frame 4. Frame 5 repeats 0.40, so it is spoken there, and frame 6 stays silent because it has
  // been said. A bar column is 1/278, about 0.0036: one column of difference counts as settled,
  // and the newer reading is the one spoken. Two columns, about 0.0072, count as movement and need
  // one more equal frame.
  run_sequences<double>(
      {
          {"a drain that settles is spoken once, when it has stayed over two frames",
           {{none}, {move(0.50)}, {move(0.50)}, {move(0.45)}, {move(0.40)}, {move(0.40)}, {move(0.40)}, {none}},
           {{5, 0.40}}},
          {"a bar that goes while still changing speaks its last reading",
           {{move(0.50)}, {move(0.45)}, {none}},
           {{2, 0.45}}},
          {"a bar that comes and goes unchanged is never spoken", {{move(0.50)}, {move(0.50)}, {none}}, {}},
          {"one bar column is no change",
           {{move(0.60)}, {move(0.50)}, {move(0.50 + 1 / 278.0)}},
           {{2, 0.50 + 1 / 278.0}}},
          {"two bar columns are a change",
           {{move(0.60)}, {move(0.50)}, {move(0.50 + 2 / 278.0)}, {move(0.50 + 2 / 278.0)}},
           {{3, 0.50 + 2 / 278.0}}},
          {"a command request waits for the first counting command entry, spoken once",
           {{none, Ask::NEXT_COMMAND}, {move(0.5)}, {command(0.0)}, {command(0.57)}, {command(0.57)}, {command(0.57)}},
           {{3, 0.57}}},
          {"an empty bar at the command place is no entry: the move rules run and the request stays",
           {{both(0.0, 0.5), Ask::NEXT_COMMAND}, {both(0.0, 0.45)}, {command(0.0)}, {command(0.45)}},
           {{2, 0.45}, {3, 0.45}}},
          {"a counting command entry alone decides the frame",
           {{both(0.6, 0.5), Ask::NEXT_COMMAND}, {both(0.6, 0.4)}, {both(0.6, 0.4)}, {command(0.6)}},
           {{0, 0.6}}},
          {"without a command request a command entry is not spoken", {{command(0.6)}, {command(0.5)}}, {}},
          {"a request before any value speaks absent, once", {{none, Ask::REQUEST}, {none}}, {{0, std::nullopt}}},
          {"a request on the frame that speaks a settled value is served by it",
           {{move(0.6)}, {move(0.5)}, {move(0.5), Ask::REQUEST}, {move(0.5)}},
           {{2, 0.5}}},
          {"a request on a frame with a command entry speaks that entry",
           {{command(0.57), Ask::REQUEST}, {command(0.57)}},
           {{0, 0.57}}},
          {"a request speaks the value taken last",
           {{move(0.6)}, {move(0.5)}, {none}, {none}, {none, Ask::REQUEST}},
           {{2, 0.5}, {4, 0.5}}},
      },
      opponent_eq);
}

TEST(HpControllerTest, AllySequences) {
  const std::map<HpScene, Fraction> none;
  const auto move = at_move<Fraction>;
  const auto command = at_command<Fraction>;
  // Unlike the opponent's bar, where 0.0 at the command place is no entry, a zero counts here. The
  // first sequence also shows that 120 and 121 are different values under plain equality, so
  // speech waits for the second 121.
  run_sequences<Fraction>(
      {
          {"numbers that count down and stop are spoken when they stop",
           {{move({120, 156})}, {move({121, 156})}, {move({121, 156})}},
           {{2, Fraction{121, 156}}}},
          {"every fraction counts at the command place, 0/0 too",
           {{command({0, 0}), Ask::NEXT_COMMAND}, {command({0, 0})}},
           {{0, Fraction{0, 0}}}},
          {"a zero numerator at the command place counts",
           {{none, Ask::NEXT_COMMAND}, {command({0, 156})}},
           {{1, Fraction{0, 156}}}},
      },
      default_eq<Fraction>);
}

TEST(HpControllerTest, OpponentEqualityIsWithinHalfAPercent) {
  // The bound itself is outside: 0.0 and 0.005 differ by exactly half a percent and are not equal.
  // The pair 0.504 and 0.5 appears in both orders, since the result must not depend on which
  // reading came first.
  const std::vector<std::tuple<double, double, bool>> cases = {
      {0.5, 0.5 + 1 / 278.0, true}, {0.5, 0.5 + 2 / 278.0, false}, {0.5, 0.504, true}, {0.5, 0.51, false},
      {0.504, 0.5, true},           {0.0, 0.005, false},
  };
  for (const auto& [lhs, rhs, equal] : cases) EXPECT_EQ(opponent_eq(lhs, rhs), equal) << lhs << " " << rhs;
}

TEST(HpControllerTest, SettlingAndDisappearingAreLoggedAtDebugLevel) {
  testing::LogCapture log(spdlog::level::debug);
  HpController<double> controller([](std::optional<double>) -> asio::awaitable<void> { co_return; }, opponent_eq);
  // The third frame repeats 0.5 after the drop from 0.6, which settles the value and logs the
  // first line.
  for (const double value : {0.6, 0.5, 0.5}) testing::run_async(controller.handle({{HpScene::MOVE, value}}));
  // 0.4 starts a new change, and the bar vanishes before it settles. That logs the second line.
  testing::run_async(controller.handle({{HpScene::MOVE, 0.4}}));
  testing::run_async(controller.handle({}));
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{"[debug] A Move HP become stable.", "[debug] A Move HP become disappeared."}));
}

TEST(HpControllerTest, AFailingHandlerLeavesTheReadingTakenAndTheValueToBeSpokenAgain) {
  int calls = 0;
  HpController<double> controller(
      [&](std::optional<double>) -> asio::awaitable<void> {
        // Throws on the first call alone, so a second attempt can succeed.
        if (++calls == 1) throw std::runtime_error("speech failed");
        co_return;
      },
      opponent_eq);
  testing::run_async(controller.handle({{HpScene::MOVE, 0.6}}));
  testing::run_async(controller.handle({{HpScene::MOVE, 0.5}}));
  // The handler's exception comes out of handle(), so the caller learns of it.
  EXPECT_THROW(testing::run_async(controller.handle({{HpScene::MOVE, 0.5}})), std::runtime_error);
  EXPECT_EQ(controller.current(), 0.5);
  // Still settled and not yet spoken: the next frame speaks it.
  testing::run_async(controller.handle({{HpScene::MOVE, 0.5}}));
  // One failed call and one repeat.
  EXPECT_EQ(calls, 2);
}

// Hands out scripted readings, or fails where the script has none.
class ScriptedReader : public services::ocr::AllyHpReader {
 public:
  explicit ScriptedReader(std::vector<std::optional<services::ocr::AllyHpMap>> script) : script_(std::move(script)) {}

  asio::awaitable<services::ocr::AllyHpMap> read(support::Frame /*image*/) const override {
    // The index moves on before the failure is thrown, so a failed read uses up its script entry.
    // Reading past the end of the script throws out_of_range from at().
    const auto next = script_.at(index_++);
    if (!next) throw std::runtime_error("OCR failed");
    co_return *next;
  }

 private:
  std::vector<std::optional<services::ocr::AllyHpMap>> script_;
  // Mutable because read() is const in the interface but has to advance through the script.
  mutable std::size_t index_ = 0;
};

TEST(AllyHpControllerTest, AFailedReadFailsThatFrameOnlyAndTheNextIsComparedWithTheLastRead) {
  std::vector<std::optional<Fraction>> spoken;
  // The value drops from 120 to 118, the third read fails, and the fourth gives 118 again. It can
  // settle there because it is compared with the second reading; the failed frame neither counts
  // as a vanished value nor erases the last one.
  auto controller = AllyHpController::of(
      std::make_unique<ScriptedReader>(std::vector<std::optional<services::ocr::AllyHpMap>>{
          at_move(Fraction{120, 156}), at_move(Fraction{118, 156}), std::nullopt, at_move(Fraction{118, 156})}),
      [&](std::optional<Fraction> hp) -> asio::awaitable<void> {
        spoken.push_back(hp);
        co_return;
      });
  // An empty frame will do, since the scripted reader ignores the image.
  const support::Frame frame;
  testing::run_async(controller.handle(frame));
  testing::run_async(controller.handle(frame));
  EXPECT_THROW(testing::run_async(controller.handle(frame)), std::runtime_error);
  testing::run_async(controller.handle(frame));
  EXPECT_EQ(spoken, (std::vector<std::optional<Fraction>>{Fraction{118, 156}}));
  EXPECT_EQ(controller.current(), (Fraction{118, 156}));
}

TEST(OpponentHpControllerTest, ReadsTheBarOfEachFrame) {
  std::vector<std::optional<double>> spoken;
  auto controller = OpponentHpController::of([&](std::optional<double> ratio) -> asio::awaitable<void> {
    spoken.push_back(ratio);
    co_return;
  });
  support::Frame frame = sim::battle_background(3);
  sim::draw_opponent_hp_gauge(frame, HpScene::COMMAND, 0.57);
  // Without this request the entry at the command place would not be spoken.
  controller.request_next_command();
  testing::run_async(controller.handle(sim::capture(frame)));
  // The same picture again: the request was served by the first frame, so the handler must not be
  // called a second time.
  testing::run_async(controller.handle(sim::capture(frame)));
  ASSERT_EQ(spoken.size(), 1U);
  // The ratio is measured from pixels, hence the tolerance. An absent value becomes -1 and fails
  // the check.
  EXPECT_NEAR(spoken[0].value_or(-1), 0.57, 0.01);
  EXPECT_EQ(controller.current(), spoken[0]);
}

}  // namespace
}  // namespace arenavox::controllers
