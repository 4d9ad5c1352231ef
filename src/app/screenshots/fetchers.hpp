#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/errors.hpp"
#include "app/settings.hpp"
#include "support/frame.hpp"
#include "support/result.hpp"

namespace arenavox::app::screenshots {

namespace asio = boost::asio;

// An image file's bytes as fetched (OBS Studio's JPEG), shared by whoever keeps them.
using EncodedImage = std::shared_ptr<const std::vector<std::uint8_t>>;

// One fetched frame: the decoded pixels every step reads and the encoded image they came from,
// which is what the screenshot controller keeps (a fraction of the pixels' size). A frame made
// another way (a test's, a file's) comes without one.
struct FetchedFrame {
  // Not explicit: a frame alone is a fetched frame without its image.
  FetchedFrame(support::Frame frame = {}, EncodedImage image = nullptr)  // NOLINT(google-explicit-constructor)
      : frame(std::move(frame)), image(std::move(image)) {}

  support::Frame frame;
  EncodedImage image;
};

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
  virtual asio::awaitable<support::Result<FetchedFrame>> fetch() = 0;

  // Connects to OBS Studio, identifies and takes one test screenshot; fails with
  // ConfigurationError (and the user's message) when the connection settings look wrong.
  static asio::awaitable<std::unique_ptr<ScreenshotFetcher>> of_obs(settings::ObsSettings config,
                                                                    ObsFetcherOptions options = {});
};

}  // namespace arenavox::app::screenshots
