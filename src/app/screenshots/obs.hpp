#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/errors.hpp"
#include "app/screenshots/fetchers.hpp"
#include "app/settings.hpp"
#include "clients/obs.hpp"

namespace arenavox::app::screenshots {

// Reconnects after a pause: true only when both the connection and the identification succeed.
class ObsRecovery {
 public:
  explicit ObsRecovery(std::shared_ptr<clients::obs::ObsClient> client,
                       std::chrono::steady_clock::duration sleep = std::chrono::seconds(5));

  asio::awaitable<bool> operator()() const;

 private:
  std::shared_ptr<clients::obs::ObsClient> client_;
  std::chrono::steady_clock::duration sleep_;
};

// Frames from one OBS source, each fetch counted by the fetcher's own error handler.
class ObsScreenshotFetcher : public ScreenshotFetcher {
 public:
  ObsScreenshotFetcher(std::shared_ptr<clients::obs::ObsClient> client, std::string source,
                       errors::ErrorHandler error_handler);

  asio::awaitable<support::Result<FetchedFrame>> fetch() override;

  // The start-up sequence: connect, identify, one probe screenshot, each failure a
  // ConfigurationError with the user's message.
  static asio::awaitable<std::unique_ptr<ObsScreenshotFetcher>> of(settings::ObsSettings config,
                                                                   ObsFetcherOptions options = {});

 private:
  asio::awaitable<FetchedFrame> fetch_frame();

  std::shared_ptr<clients::obs::ObsClient> client_;
  std::string source_;
  errors::ErrorHandler error_handler_;
};

// Decodes an encoded image in colour (BGR, 8 bits, alpha dropped); empty when it does not decode.
support::Frame decode_frame(const std::vector<std::uint8_t>& bytes);

}  // namespace arenavox::app::screenshots
