#pragma once

#include <chrono>
#include <functional>

#include <boost/asio/awaitable.hpp>

namespace arenavox::app::scheduling {

namespace asio = boost::asio;

using Clock = std::chrono::steady_clock;

// Waits `duration` on a steady timer of the current executor.
asio::awaitable<void> pause_on_timer(Clock::duration duration);

// Where the polling schedule reads the time and how it waits; tests substitute both so that
// they neither sleep nor depend on the machine's speed.
struct Schedule {
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
  std::function<asio::awaitable<void>(Clock::duration)> pause = pause_on_timer;
};

// Awaits `func` again and again, starting a cycle every `interval` or, when a cycle took longer,
// at once after it (missed cycles are not made up). Ends only when `func` fails.
asio::awaitable<void> poll_async(std::function<asio::awaitable<void>()> func,
                                 Clock::duration interval = std::chrono::milliseconds(100), Schedule schedule = {});

}  // namespace arenavox::app::scheduling
