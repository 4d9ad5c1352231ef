/*
 * Encodes one loop of frames on a background thread while callers fetch them by index. The mutex
 * guards the encodings, their ready count and the stop flag; each new encoding wakes the waiting
 * callers.
 */
#include "sim/screenshot_feed.hpp"

#include <utility>

#include "sim/capture.hpp"

namespace arenavox::sim {

ScreenshotFeed::ScreenshotFeed(const BattleScenario& scenario, int quality)
    : scenario_(scenario), quality_(quality), encoded_(scenario.frame_count()), thread_([this] { encode_loop(); }) {}

// The thread is joined after this body, once any frame in progress is finished.
ScreenshotFeed::~ScreenshotFeed() {
  {
    const std::scoped_lock lock(mutex_);
    stopping_ = true;
  }
  encoded_one_.notify_all();
}

EncodedScreen ScreenshotFeed::at(std::size_t index) {
  const std::size_t in_loop = index % encoded_.size();
  std::unique_lock lock(mutex_);
  // With 88 frames, index 90 maps to 2 and waits until `ready_` reaches 3.
  encoded_one_.wait(lock, [&] { return stopping_ || ready_ > in_loop; });
  return {.screen = scenario_.label(index),
          .jpeg = encoded_[in_loop],
          .size = {support::FRAME_WIDTH, support::FRAME_HEIGHT},
          .quality = quality_};
}

void ScreenshotFeed::encode_loop() {
  support::Frame previous;
  std::shared_ptr<const std::vector<std::uint8_t>> previous_jpeg;
  for (std::size_t index = 0; index < encoded_.size(); ++index) {
    {
      const std::scoped_lock lock(mutex_);
      if (stopping_) return;
    }
    support::Frame frame = scenario_.frame(index);
    // A still stretch gives the same pixels for each of its frames.
    if (frame.data != previous.data) {
      previous_jpeg = std::make_shared<const std::vector<std::uint8_t>>(encode_jpeg(frame, quality_));
      // Holding the frame keeps its buffer allocated, so a newly drawn frame cannot reuse the
      // address and pass for the same picture.
      previous = std::move(frame);
    }
    {
      const std::scoped_lock lock(mutex_);
      encoded_[index] = previous_jpeg;
      ready_ = index + 1;
    }
    encoded_one_.notify_all();
  }
}

}  // namespace arenavox::sim
