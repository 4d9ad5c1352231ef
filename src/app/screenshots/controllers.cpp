#include "app/screenshots/controllers.hpp"

#include <stdexcept>
#include <utility>

namespace arenavox::app::screenshots {

ScreenshotController::ScreenshotController(int buffer_size, Callback callback, Clock clock)
    : buffer_size_(static_cast<std::size_t>(buffer_size)), callback_(std::move(callback)), clock_(std::move(clock)) {
  if (buffer_size < 1) throw std::invalid_argument("buffer_size must be at least 1");
}

std::unique_ptr<ScreenshotController> ScreenshotController::of(const settings::ScreenshotSettings& settings,
                                                               Callback callback) {
  return std::make_unique<ScreenshotController>(settings.buffer_size, std::move(callback));
}

asio::awaitable<void> ScreenshotController::handle_screenshot(support::Frame frame) {
  // The frame shares its pixels with the recognisers; none of them changes a frame.
  if (screenshots_.size() == buffer_size_) screenshots_.pop_front();
  screenshots_.push_back({std::move(frame), clock_()});
  if (!saving_requested_.load()) co_return;

  bool saved = true;
  for (const auto& screenshot : screenshots_) {
    if (!save_image(screenshot.frame, screenshot.timestamp)) {
      saved = false;
      break;
    }
  }
  saving_requested_.store(false);
  co_await callback_(saved);
}

}  // namespace arenavox::app::screenshots
