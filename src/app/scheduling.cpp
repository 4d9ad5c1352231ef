/*
 * Runs a coroutine at a steady rate: the time a cycle used is taken off the wait that follows it.
 */
#include "app/scheduling.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <spdlog/spdlog.h>

namespace arenavox::app::scheduling {

asio::awaitable<void> pause_on_timer(Clock::duration duration) {
  const auto executor = co_await asio::this_coro::executor;
  // The timer lives in the coroutine's frame, so it stays alive until the wait ends.
  asio::steady_timer timer(executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<void> poll_async(std::function<asio::awaitable<void>()> func, Clock::duration interval,
                                 Schedule schedule) {
  for (;;) {
    const Clock::time_point start = schedule.now();
    co_await func();
    const Clock::duration elapsed = schedule.now() - start;
    // With an interval of 100 ms, a 30 ms cycle is followed by a 70 ms pause, and a 130 ms cycle
    // by none.
    if (elapsed > interval) {
      spdlog::debug("Polling interval is over: {:.4f}", std::chrono::duration<double>(elapsed).count());
      continue;
    }
    co_await schedule.pause(interval - elapsed);
  }
}

}  // namespace arenavox::app::scheduling
