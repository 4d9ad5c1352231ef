#pragma once

#include <boost/asio/awaitable.hpp>

#include "support/frame.hpp"
#include "support/result.hpp"

namespace arenavox::app::screenshots {

namespace asio = boost::asio;

// Where the polling loop gets its frames from.
class ScreenshotFetcher {
 public:
  virtual ~ScreenshotFetcher() = default;

  // One frame, or the failure (already counted by the fetcher's error handler).
  // Fails with FatalError when the error handler gives up.
  virtual asio::awaitable<support::Result<support::Frame>> fetch() = 0;
};

}  // namespace arenavox::app::screenshots
