#pragma once

#include <chrono>
#include <future>
#include <stdexcept>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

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

}  // namespace arenavox::support
