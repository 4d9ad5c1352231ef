/*
 * Holds recent frames in a queue bounded by both count and bytes, and writes them out on request.
 * Each handled frame is queued before the request flag is looked at, so a save includes the frame
 * that serves it. Only that flag is atomic; the queue and its byte count belong to whoever handles
 * the frames.
 */
#include "app/screenshots/controllers.hpp"

#include <stdexcept>
#include <utility>

#include <spdlog/spdlog.h>

namespace arenavox::app::screenshots {

namespace {

// Only such bytes are written unchanged, because the file gets a .jpg name; any other encoding is
// saved from its pixels. The size test comes first so that the indexing stays in range.
bool is_jpeg(const std::vector<std::uint8_t>& image) {
  return image.size() > 3 && image[0] == 0xFF && image[1] == 0xD8 && image[2] == 0xFF;
}

}  // namespace

ScreenshotController::ScreenshotController(int buffer_size, Callback callback, Clock clock, std::size_t max_held_bytes)
    : buffer_size_(static_cast<std::size_t>(buffer_size)),
      callback_(std::move(callback)),
      clock_(std::move(clock)),
      max_held_bytes_(max_held_bytes) {
  if (buffer_size < 1) throw std::invalid_argument("buffer_size must be at least 1");
}

std::unique_ptr<ScreenshotController> ScreenshotController::of(const settings::ScreenshotSettings& settings,
                                                               Callback callback) {
  return std::make_unique<ScreenshotController>(settings.buffer_size, std::move(callback));
}

// For pixels this is rows x columns x bytes per pixel: 1920 x 1080 in BGR counts as 6,220,800.
std::size_t ScreenshotController::size_of(const Screenshot& screenshot) {
  return screenshot.image ? screenshot.image->size() : screenshot.frame.total() * screenshot.frame.elemSize();
}

void ScreenshotController::keep(FetchedFrame fetched) {
  if (fetched.frame.empty()) {
    spdlog::debug("A screenshot that did not decode is not kept for saving.");
    return;
  }
  Screenshot screenshot{.image = nullptr, .frame = {}, .timestamp = clock_()};
  if (fetched.image && is_jpeg(*fetched.image)) {
    screenshot.image = std::move(fetched.image);
  } else {
    // The pixels are shared with the recognisers, which never change a frame.
    screenshot.frame = std::move(fetched.frame);
  }
  // Counted before the move below, which empties `screenshot`.
  held_bytes_ += size_of(screenshot);
  screenshots_.push_back(std::move(screenshot));
  // The newest frame is always kept.
  while (screenshots_.size() > buffer_size_ || (screenshots_.size() > 1 && held_bytes_ > max_held_bytes_)) {
    held_bytes_ -= size_of(screenshots_.front());
    screenshots_.pop_front();
  }
}

asio::awaitable<void> ScreenshotController::handle_screenshot(FetchedFrame frame) {
  keep(std::move(frame));
  if (!saving_requested_.load()) co_return;

  bool saved = !screenshots_.empty();
  for (const auto& screenshot : screenshots_) {
    const bool written = screenshot.image ? save_encoded_image(*screenshot.image, screenshot.timestamp)
                                          : save_image(screenshot.frame, screenshot.timestamp);
    // The first failure ends the save; files already written stay on disk.
    if (!written) {
      saved = false;
      break;
    }
  }
  // Cleared before the callback is awaited, so a request made while the callback runs is served by
  // the next frame.
  saving_requested_.store(false);
  co_await callback_(saved);
}

}  // namespace arenavox::app::screenshots
