/*
 * Checks that capture turns the outcome of an awaitable, or of a callable that makes one, into a
 * Result instead of letting the error escape. One coroutine gathers the outcomes on an io_context,
 * and the test inspects them after the loop is done. The assertions stay outside the coroutine
 * because ASSERT macros use a plain return, which a coroutine may not contain.
 */
#include "support/async.hpp"

#include <stdexcept>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

namespace arenavox::support {
namespace {

asio::awaitable<int> suspend_then(int value, bool fail) {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);  // really suspends
  if (fail) throw std::runtime_error("failed after suspending");
  co_return value;
}

// An exception_ptr can only be inspected by rethrowing it, so it must not be null.
std::string message(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  }
}

struct Captured {
  Result<int> value;
  Result<int> awaited_error;
  Result<int> call_error;
  Result<void> done;
  int calls = 0;
};

// The lambda that throws at once contains no co_await or co_return, so it is an ordinary function
// and throws during the call itself.
asio::awaitable<Captured> capture_each() {
  Captured captured;
  captured.value = co_await capture(suspend_then(7, false));
  captured.awaited_error = co_await capture(suspend_then(7, true));
  // A callable that fails before it gives an awaitable fails the same way.
  captured.call_error =
      co_await capture([]() -> asio::awaitable<int> { throw std::invalid_argument("failed at once"); });
  // Captured by reference: the lambda lives until its coroutine has completed.
  captured.done = co_await capture([&]() -> asio::awaitable<void> {
    // Suspends before counting, so a count of 1 shows that the body was resumed and finished.
    co_await suspend_then(0, false);
    ++captured.calls;
  });
  co_return captured;
}

TEST(Capture, GivesTheValueOrTheErrorOfTheCallAndOfTheAwaiting) {
  asio::io_context loop;
  const Captured captured = run_to_completion(loop, capture_each());
  EXPECT_EQ(captured.value, Result<int>(7));
  ASSERT_FALSE(captured.awaited_error);
  EXPECT_EQ(message(captured.awaited_error.error()), "failed after suspending");
  ASSERT_FALSE(captured.call_error);
  EXPECT_EQ(message(captured.call_error.error()), "failed at once");
  EXPECT_TRUE(captured.done);
  EXPECT_EQ(captured.calls, 1);
}

}  // namespace
}  // namespace arenavox::support
