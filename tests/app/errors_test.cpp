/*
 * Checks how ErrorHandler counts failures and when it raises an event, tries recovery or ends with
 * FatalError. Most tests hand a string of successes and failures to drive, which awaits handle
 * once per letter on a single handler and returns a record for the test to compare. Because the
 * count lives in the handler, the position of each failure in the string decides what happens at
 * it. The later tests use a handler directly for the log text, the stored error, the order of
 * event and throw, and void operations.
 */
#include "app/errors.hpp"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "async_test.hpp"
#include "log_capture.hpp"

namespace arenavox::app::errors {
namespace {

using testing::run_async;

asio::awaitable<int> succeed() { co_return 7; }
// The co_return after the throw is not reached; it makes the function a coroutine, so the error
// arises while handle awaits it.
asio::awaitable<int> fail() {
  throw std::runtime_error("service down");
  co_return 0;
}

// Drives a handler through a script of outcomes ('s' success, 'f' failure) and records the
// events, the failures handed back and whether FatalError ended the run.
struct Outcome {
  std::vector<std::pair<int, ErrorEvent>> events;  // (failure count when raised, event)
  // A fatal failure leaves handle by exception and is not counted here, so 15 failures with a
  // fatal count of 15 give 14.
  int failures_returned = 0;
  int successes_returned = 0;
  bool fatal = false;
  int recoveries = 0;
};

// Without a recovery_result the handler gets no recovery function at all; with one, recovery is
// offered and reports that value.
Outcome drive(const std::string& script, int warning, int fatal_count, std::optional<bool> recovery_result) {
  Outcome run;
  // The event callback needs the handler's count, but it is part of the options the handler is
  // built from. The pointer closes that circle and has to be set before the first failure.
  ErrorHandler* handler_ptr = nullptr;
  ErrorHandlerOptions options{
      .event_handler = [&](ErrorEvent e) { run.events.emplace_back(handler_ptr->failure_count(), e); },
      .warning_error_count = warning,
      .fatal_error_count = fatal_count,
      .recovery_async = {}};
  if (recovery_result) {
    options.recovery_async = [&run, result = *recovery_result]() -> asio::awaitable<bool> {
      ++run.recoveries;
      co_return result;
    };
  }
  ErrorHandler handler(options);
  handler_ptr = &handler;
  // The closure is a temporary that lives to the end of this statement, so the captures stay valid
  // while run_async drives the coroutine.
  run_async([&]() -> asio::awaitable<void> {
    try {
      for (char step : script) {
        Result<int> result;
        if (step == 's') {
          result = co_await handler.handle(succeed);
        } else {
          result = co_await handler.handle(fail);
        }
        if (result) {
          EXPECT_EQ(*result, 7);
          ++run.successes_returned;
        } else {
          ++run.failures_returned;
        }
      }
    } catch (const FatalError&) {
      // The throw also leaves the loop, so letters after the fatal failure are not played.
      run.fatal = true;
    }
  }());
  return run;
}

using E = ErrorEvent;

// Recovery succeeds at 5 and at 10, yet the count goes on to 15: a successful recovery does not
// reset it.
TEST(ErrorHandler, FifteenFailuresWarnAtFiveAndTenThenFatalAtFifteen) {
  const Outcome run = drive(std::string(15, 'f'), 5, 15, true);
  const std::vector<std::pair<int, ErrorEvent>> expected = {
      {5, E::ERROR_COUNT_WARNING}, {10, E::ERROR_COUNT_WARNING}, {15, E::ERROR_COUNT_FATAL}};
  EXPECT_EQ(run.events, expected);
  EXPECT_EQ(run.recoveries, 2);  // none at the fatal count
  EXPECT_EQ(run.failures_returned, 14);
  EXPECT_TRUE(run.fatal);
}

TEST(ErrorHandler, SuccessesInBetweenNeverLowerTheCount) {
  // Four failures among eleven successes, one short of the warning count. The next script adds
  // "sf", and its fifth failure raises the warning.
  const Outcome run = drive("sfsssfsfssssssf", 5, 15, std::nullopt);
  EXPECT_TRUE(run.events.empty());
  const Outcome fifth = drive("sfsssfsfssssssfsf", 5, 15, std::nullopt);
  ASSERT_EQ(fifth.events.size(), 1u);
  EXPECT_EQ(fifth.events[0], std::make_pair(5, E::ERROR_COUNT_WARNING));
  EXPECT_EQ(fifth.successes_returned, 12);
}

TEST(ErrorHandler, SpeechCountsWarnAtTwoAndStopAtFourWithoutRecovery) {
  const Outcome run = drive("ffff", 2, 4, std::nullopt);
  const std::vector<std::pair<int, ErrorEvent>> expected = {{2, E::ERROR_COUNT_WARNING}, {4, E::ERROR_COUNT_FATAL}};
  EXPECT_EQ(run.events, expected);
  EXPECT_EQ(run.failures_returned, 3);
  EXPECT_TRUE(run.fatal);
}

// At the fifth failure the warning comes first, then recovery reports false and the second event
// follows at the same count. The sixth letter is not played, and only the first four failures are
// returned.
TEST(ErrorHandler, FailedRecoveryRaisesRecoveryFailedThenFatal) {
  const Outcome run = drive("ffffff", 5, 15, false);
  const std::vector<std::pair<int, ErrorEvent>> expected = {{5, E::ERROR_COUNT_WARNING}, {5, E::RECOVERY_FAILED}};
  EXPECT_EQ(run.events, expected);
  EXPECT_EQ(run.failures_returned, 4);
  EXPECT_TRUE(run.fatal);
}

TEST(ErrorHandler, SuccessfulRecoveryReturnsTheFailureAndGoesOn) {
  const Outcome run = drive("ffffffffff", 5, 15, true);
  EXPECT_EQ(run.failures_returned, 10);
  EXPECT_EQ(run.recoveries, 2);
  EXPECT_FALSE(run.fatal);
}

TEST(ErrorHandler, FatalCountThatIsAlsoAWarningMultipleRaisesOnlyFatal) {
  const Outcome run = drive("ffff", 2, 4, true);
  const std::vector<std::pair<int, ErrorEvent>> expected = {{2, E::ERROR_COUNT_WARNING}, {4, E::ERROR_COUNT_FATAL}};
  EXPECT_EQ(run.events, expected);
  // Recovery ran at 2 only. 4 is a multiple of 2 as well, but the fatal count takes precedence and
  // neither warns nor recovers.
  EXPECT_EQ(run.recoveries, 1);
}

TEST(ErrorHandler, FailureResultHoldsTheOperationsOwnErrorAndIsLoggedWithTheCountBefore) {
  testing::LogCapture logs;
  ErrorHandler handler;
  const auto result = run_async(handler.handle(fail));
  ASSERT_FALSE(result.has_value());
  try {
    std::rethrow_exception(result.error());
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "service down");
  }
  EXPECT_TRUE(logs.contains("[warning] Error count: 0 | service down"));
  (void)run_async(handler.handle(fail));
  EXPECT_TRUE(logs.contains("[warning] Error count: 1 | service down"));
}

TEST(ErrorHandler, EventHandlerRunsBeforeFatalErrorLeaves) {
  bool handled = false;
  // The fatal count of 1 lies below the warning count, so the very first failure is fatal.
  ErrorHandler handler({.event_handler = [&](ErrorEvent) { handled = true; },
                        .warning_error_count = 5,
                        .fatal_error_count = 1,
                        .recovery_async = {}});
  EXPECT_THROW(run_async([&]() -> asio::awaitable<void> {
                 (void)co_await handler.handle(fail);
                 ADD_FAILURE() << "handle returned after the fatal count";
               }()),
               FatalError);
  EXPECT_TRUE(handled);
}

TEST(ErrorHandler, VoidOperationsAreHandledToo) {
  ErrorHandler handler;
  auto ok = run_async(handler.handle([]() -> asio::awaitable<void> { co_return; }));
  EXPECT_TRUE(ok.has_value());
  EXPECT_EQ(handler.failure_count(), 0);
}

}  // namespace
}  // namespace arenavox::app::errors
