#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "app/screenshots/fetchers.hpp"
#include "app/screenshots/images.hpp"
#include "app/settings.hpp"
#include "support/frame.hpp"

namespace arenavox::app::screenshots {

namespace asio = boost::asio;

// The held frames' encoded images together stay below this; beyond it the oldest are dropped
// even when the ring holds fewer than its size. A quality-100 JPEG of the battle screen is about
// 1.3 MB, so this is some 1600 frames, nearly three minutes of play.
inline constexpr std::size_t MAX_HELD_BYTES = std::size_t{2} << 30;

// Keeps the most recent frames and writes them to disk when the user asks, then reports the
// outcome through its callback (true when every held frame was written).
//
// A frame is held as the JPEG it was fetched as, a fraction of its pixels' size, and written as
// it is: the file is the frame the program saw. A frame that comes without one (a test's, a
// file's) is held as pixels and written with save_image. A frame that did not decode is not
// held: there is nothing to write.
class ScreenshotController {
 public:
  using Callback = std::function<asio::awaitable<void>(bool)>;
  using Clock = std::function<LocalTime()>;

  // `clock` stamps each frame as it arrives (the local time unless a test gives another).
  ScreenshotController(int buffer_size, Callback callback, Clock clock = now_local,
                       std::size_t max_held_bytes = MAX_HELD_BYTES);
  static std::unique_ptr<ScreenshotController> of(const settings::ScreenshotSettings& settings, Callback callback);

  // Called from the window thread: the held frames are saved with the next frame handled.
  void request_saving() { saving_requested_.store(true); }

  // Called with every processed frame, first of all steps. Saving with nothing held (no frame
  // has decoded yet) reports false. A write that raises leaves the request standing, so the next
  // frame tries again.
  asio::awaitable<void> handle_screenshot(FetchedFrame frame);

  // How many frames are held, and their encoded bytes.
  std::size_t held_frames() const { return screenshots_.size(); }
  std::size_t held_bytes() const { return held_bytes_; }

 private:
  struct Screenshot {
    EncodedImage image;    // the fetched JPEG, when the frame came with one
    support::Frame frame;  // otherwise the pixels
    LocalTime timestamp;
  };

  void keep(FetchedFrame frame);
  static std::size_t size_of(const Screenshot& screenshot);

  std::size_t buffer_size_;
  Callback callback_;
  Clock clock_;
  std::size_t max_held_bytes_;
  std::deque<Screenshot> screenshots_;
  std::size_t held_bytes_ = 0;
  std::atomic<bool> saving_requested_{false};
};

}  // namespace arenavox::app::screenshots
