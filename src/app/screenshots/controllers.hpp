#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "app/screenshots/images.hpp"
#include "app/settings.hpp"
#include "support/frame.hpp"

namespace arenavox::app::screenshots {

namespace asio = boost::asio;

// Keeps the most recent frames and writes them to disk when the user asks, then reports the
// outcome through its callback (true when every held frame was written).
class ScreenshotController {
 public:
  using Callback = std::function<asio::awaitable<void>(bool)>;
  using Clock = std::function<LocalTime()>;

  // `clock` stamps each frame as it arrives (the local time unless a test gives another).
  ScreenshotController(int buffer_size, Callback callback, Clock clock = now_local);
  static std::unique_ptr<ScreenshotController> of(const settings::ScreenshotSettings& settings, Callback callback);

  // Called from the window thread: the held frames are saved with the next frame handled.
  void request_saving() { saving_requested_.store(true); }

  // Called with every processed frame, first of all steps. A write that raises leaves the
  // request standing, so the next frame tries again.
  asio::awaitable<void> handle_screenshot(support::Frame frame);

 private:
  struct Screenshot {
    support::Frame frame;
    LocalTime timestamp;
  };

  std::size_t buffer_size_;
  Callback callback_;
  Clock clock_;
  std::deque<Screenshot> screenshots_;
  std::atomic<bool> saving_requested_{false};
};

}  // namespace arenavox::app::screenshots
