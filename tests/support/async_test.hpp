#pragma once

#include <boost/asio/io_context.hpp>

#include "support/async.hpp"

namespace arenavox::testing {

// Runs a coroutine to completion on a fresh event loop and gives its value (or rethrows).
template <typename Awaitable>
auto run_async(Awaitable awaitable) {
  boost::asio::io_context loop;
  return support::run_to_completion(loop, std::move(awaitable));
}

}  // namespace arenavox::testing
