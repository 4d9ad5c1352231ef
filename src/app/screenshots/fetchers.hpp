#pragma once

#include <chrono>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "app/errors.hpp"
#include "app/settings.hpp"
#include "support/frame.hpp"
#include "support/result.hpp"

namespace arenavox::app::screenshots {

namespace asio = boost::asio;

// How the OBS fetcher counts failures and recovers; start-up keeps the defaults.
struct ObsFetcherOptions {
  errors::ErrorEventHandler error_event_handler;  // none: events are only counted
  int warning_error_count = 5;
  int fatal_error_count = 15;
  std::chrono::steady_clock::duration recovery_sleep = std::chrono::seconds(5);
};

// Where the polling loop gets its frames from.
class ScreenshotFetcher {
 public:
  virtual ~ScreenshotFetcher() = default;

  // One frame, or the failure (already counted by the fetcher's error handler).
  // Fails with FatalError when the error handler gives up.
  virtual asio::awaitable<support::Result<support::Frame>> fetch() = 0;

  // Connects to OBS Studio, identifies and takes one test screenshot; fails with
  // ConfigurationError (and the user's message) when the connection settings look wrong.
  static asio::awaitable<std::unique_ptr<ScreenshotFetcher>> of_obs(settings::ObsSettings config,
                                                                    ObsFetcherOptions options = {});
};

}  // namespace arenavox::app::screenshots
