/*
 * Checks how poll_async spaces its cycles. The first test replaces clock and pause through a
 * Schedule, so exact times can be compared without waiting; the second uses the real ones. Polling
 * has no end of its own, so the cycles throw Stop to leave it.
 */
#include "app/scheduling.hpp"

#include <chrono>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "async_test.hpp"
#include "log_capture.hpp"

namespace arenavox::app::scheduling {
namespace {

using namespace std::chrono_literals;
using testing::run_async;

// A clock that only moves when a cycle or a pause says so.
struct FakeTime {
  Clock::time_point now{};
  std::vector<Clock::duration> pauses;

  // Both functions capture this, so the FakeTime has to outlive the polling. A pause moves the
  // clock on at once.
  Schedule schedule() {
    return {.now = [this] { return now; },
            .pause = [this](Clock::duration pause) -> asio::awaitable<void> {
              pauses.push_back(pause);
              now += pause;
              co_return;
            }};
  }
};

struct Stop : std::runtime_error {
  Stop() : std::runtime_error("stop") {}
};

TEST(PollAsync, CyclesStartEveryIntervalOrBackToBackWhenLonger) {
  FakeTime time;
  // Each cycle's own duration; the last one ends polling.
  const std::vector<Clock::duration> durations = {250ms, 30ms, 100ms, 0ms, 101ms, 10ms};
  std::vector<Clock::time_point> starts;
  std::size_t cycle = 0;
  auto func = [&]() -> asio::awaitable<void> {
    starts.push_back(time.now);
    time.now += durations.at(cycle);
    if (++cycle == durations.size()) throw Stop();
    co_return;
  };
  const testing::LogCapture log(spdlog::level::debug);
  EXPECT_THROW(run_async(poll_async(func, std::chrono::milliseconds(100), time.schedule())), Stop);

  // Cycles of 30, 100 and 0 ms are filled up to 100 ms by pauses of 70, 0 and 100. Those of 250
  // and 101 ms overrun and go straight on without a pause, and the last one throws before its
  // pause.
  EXPECT_EQ(time.pauses, (std::vector<Clock::duration>{70ms, 0ms, 100ms}));
  const auto t0 = starts.front();
  EXPECT_EQ(starts, (std::vector<Clock::time_point>{t0, t0 + 250ms, t0 + 350ms, t0 + 450ms, t0 + 550ms, t0 + 651ms}));
  EXPECT_EQ(log.lines().size(), 2U);
  EXPECT_TRUE(log.contains("Polling interval is over: 0.2500"));
  EXPECT_TRUE(log.contains("Polling interval is over: 0.1010"));
}

TEST(PollAsync, TheRealPauseWaitsOnTheLoop) {
  int cycles = 0;
  const auto started = Clock::now();
  auto func = [&]() -> asio::awaitable<void> {
    // Throwing in the third cycle leaves exactly two pauses to measure.
    if (++cycles == 3) throw Stop();
    co_return;
  };
  EXPECT_THROW(run_async(poll_async(func, std::chrono::milliseconds(50))), Stop);
  // Two pauses of 50 ms; generous above, since the machine may be busy.
  EXPECT_GE(Clock::now() - started, 95ms);
}

}  // namespace
}  // namespace arenavox::app::scheduling
