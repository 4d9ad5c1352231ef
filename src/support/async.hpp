#pragma once

#include <chrono>
#include <concepts>
#include <exception>
#include <future>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "support/result.hpp"

namespace arenavox::support {

namespace asio = boost::asio;

// Runs one asynchronous step to completion on the calling thread with the given loop, as
// start-up does before the polling thread exists, and rethrows the step's error. Work that the
// step leaves behind (a connection's reader, say) stays queued for whoever runs the loop next.
template <typename Awaitable>
auto run_to_completion(asio::io_context& loop, Awaitable awaitable) {
  auto future = asio::co_spawn(loop, std::move(awaitable), asio::use_future);
  loop.restart();
  while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    if (loop.run_one() == 0 && future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      throw std::logic_error("the event loop ran out of work before the step completed");
    }
  }
  return future.get();
}

namespace detail {
template <typename Awaitable>
struct AwaitedValue;
template <typename T>
struct AwaitedValue<asio::awaitable<T>> {
  using type = T;
};
}  // namespace detail

// Calls `operation` (a callable giving an asio::awaitable), awaits it and gives its value, or
// the error that the call or the awaiting failed with. A coroutine cannot co_await inside a
// catch block, so a caller that must await something in reaction to a failure captures it:
//   const Result<Frame> frame = co_await capture([&] { return fetch(); });
//   if (!frame) co_await recover(frame.error());
// The callable lives in the capturing coroutine until the operation has completed, so a lambda
// coroutine may take its captures by reference.
template <std::invocable Operation>
auto capture(Operation operation)
    -> asio::awaitable<Result<typename detail::AwaitedValue<std::invoke_result_t<Operation&>>::type>> {
  using T = typename detail::AwaitedValue<std::invoke_result_t<Operation&>>::type;
  std::exception_ptr error;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await operation();
      co_return Result<T>{};
    } else {
      T value = co_await operation();
      co_return Result<T>{std::move(value)};
    }
  } catch (...) {
    error = std::current_exception();
  }
  co_return Result<T>{std::unexpect, error};
}

// The same for an operation already started: co_await capture(client.fetch()).
template <typename T>
asio::awaitable<Result<T>> capture(asio::awaitable<T> awaitable) {
  return capture([awaitable = std::move(awaitable)]() mutable { return std::move(awaitable); });
}

}  // namespace arenavox::support
