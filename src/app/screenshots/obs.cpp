/*
 * Fetches video frames from OBS Studio as encoded screenshots and decodes them into full-size
 * colour images. Start-up proves the connection, the identification and the source in that order
 * before a fetcher exists, so a bad setting ends in a message for the user. Later fetches run
 * through an error handler, which holds the recovery step that reconnects after a pause. Fetcher
 * and recovery share one client, so a connection reopened by the recovery serves the next fetch.
 */
#include "app/screenshots/obs.hpp"

#include <chrono>
#include <stdexcept>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <opencv2/imgcodecs.hpp>
#include <spdlog/spdlog.h>

#include "app/screenshots/jpeg.hpp"
#include "support/async.hpp"
#include "support/logging.hpp"

namespace arenavox::app::screenshots {

using clients::obs::ObsClient;
using errors::ConfigurationError;

ObsRecovery::ObsRecovery(std::shared_ptr<ObsClient> client, std::chrono::steady_clock::duration sleep)
    : client_(std::move(client)), sleep_(sleep) {}

asio::awaitable<bool> ObsRecovery::operator()() const {
  const auto executor = co_await asio::this_coro::executor;
  asio::steady_timer sleep(executor, sleep_);
  // as_tuple delivers the wait's error code as a value, dropped here, so an aborted wait does not
  // throw from the timer.
  co_await sleep.async_wait(asio::as_tuple(asio::use_awaitable));
  const bool connected = co_await client_->ensure_connection();
  if (!connected) co_return false;
  // ensure_connection replaces the old connection, and the new one starts unidentified, so this
  // wait is needed on every recovery.
  const bool identified = co_await client_->ensure_identified();
  co_return identified;
}

ObsScreenshotFetcher::ObsScreenshotFetcher(std::shared_ptr<ObsClient> client, std::string source,
                                           errors::ErrorHandler error_handler)
    : client_(std::move(client)), source_(std::move(source)), error_handler_(std::move(error_handler)) {}

asio::awaitable<support::Result<FetchedFrame>> ObsScreenshotFetcher::fetch() {
  // An awaitable can be awaited only once, so the handler gets a function that makes a new one.
  // The lambda holds `this`: the fetcher must outlive the fetch.
  auto result = co_await error_handler_.handle([this] { return fetch_frame(); });
  co_return result;
}

asio::awaitable<FetchedFrame> ObsScreenshotFetcher::fetch_frame() {
  auto image = std::make_shared<const std::vector<std::uint8_t>>(co_await client_->get_source_screenshot(source_));
  support::Frame frame = decode_frame(*image);
  // Every recogniser cuts its regions from a full-size frame: one of another size is a failed
  // fetch here, said once, not an OpenCV assertion in each of them.
  if (!frame.empty() && (frame.cols != support::FRAME_WIDTH || frame.rows != support::FRAME_HEIGHT)) {
    throw std::runtime_error(fmt::format("OBS Studio sent a {}×{} screenshot, not {}×{}; skipped.", frame.cols,
                                         frame.rows, support::FRAME_WIDTH, support::FRAME_HEIGHT));
  }
  // An image that did not decode arrives here as an empty frame, exempt from the size check, and
  // counts as a successful fetch; callers must expect it. The encoded bytes travel along with the
  // pixels.
  co_return FetchedFrame(std::move(frame), std::move(image));
}

support::Frame decode_frame(const std::vector<std::uint8_t>& bytes) {
  if (bytes.empty()) return {};
  // OBS Studio's JPEGs take the direct way, the same pixels as OpenCV's about a fifth faster;
  // anything else, broken data included, gets OpenCV's own result.
  if (auto frame = decode_plain_jpeg(bytes)) return std::move(*frame);
  // The buffer is only read; the Mat header just avoids a copy.
  const cv::Mat buffer(1, static_cast<int>(bytes.size()), CV_8UC1, const_cast<std::uint8_t*>(bytes.data()));
  return cv::imdecode(buffer, cv::IMREAD_COLOR);
}

asio::awaitable<std::unique_ptr<ObsScreenshotFetcher>> ObsScreenshotFetcher::of(settings::ObsSettings config,
                                                                                ObsFetcherOptions options) {
  // The range is checked on the 64-bit value before narrowing: 4294971751 cast straight to a
  // 32-bit int would wrap to 4455, a plausible port. Anything outside 0 to 65535 becomes -1.
  const auto port = config.port < 0 || config.port > 65535 ? -1 : static_cast<int>(config.port);
  auto client = std::make_shared<ObsClient>(port, std::move(config.password));
  const bool connected = co_await client->ensure_connection();
  if (!connected) {
    throw ConfigurationError(
        "OBS Studio との接続に失敗しました. OBS Studio の WebSocket サーバが起動しているか, 接続設定 (特に port) "
        "が正しいか確認してください.");
  }
  const bool identified = co_await client->ensure_identified();
  if (!identified) {
    spdlog::debug("OBS Studio connection is not identified.");
    throw ConfigurationError("OBS Studio との接続に失敗しました. 接続設定 (特に password) が正しいか確認してください.");
  }
  // The probe runs before the error handler exists, so its failure counts towards no threshold.
  // Its bytes are not decoded: a screenshot of the wrong size passes here and fails at the first
  // fetch.
  const auto probe = co_await support::capture(client->get_source_screenshot(config.source));
  if (!probe) {
    support::log_with_error(spdlog::level::debug, probe.error(), "Failed to get screenshot.");
    throw ConfigurationError(
        "OBS Studio からの映像取得が失敗しました. 何度も失敗する場合, 映像ソースの設定 (source) "
        "が正しいか確認してください.");
  }
  // The recovery takes its copy of `client` here, before the pointer is moved into the fetcher
  // below.
  errors::ErrorHandler error_handler({.event_handler = std::move(options.error_event_handler),
                                      .warning_error_count = options.warning_error_count,
                                      .fatal_error_count = options.fatal_error_count,
                                      .recovery_async = ObsRecovery(client, options.recovery_sleep)});
  co_return std::make_unique<ObsScreenshotFetcher>(std::move(client), std::move(config.source),
                                                   std::move(error_handler));
}

asio::awaitable<std::unique_ptr<ScreenshotFetcher>> ScreenshotFetcher::of_obs(settings::ObsSettings config,
                                                                              ObsFetcherOptions options) {
  auto fetcher = co_await ObsScreenshotFetcher::of(std::move(config), std::move(options));
  // Returning the local moves it and converts the pointer to the base type.
  co_return fetcher;
}

}  // namespace arenavox::app::screenshots
