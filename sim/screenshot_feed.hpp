#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "sim/obs_server.hpp"
#include "sim/scenario.hpp"

namespace arenavox::sim {

// The screenshots of a scenario as OBS Studio sends them, each encoded once: a thread encodes
// the loop's frames in order from the start (a still stretch's one frame once for all of it),
// and every later loop is served from the same encodings. OBS Studio's screenshots cost it no
// more than a copy of what it has, so the stand-in keeps its own work off the clock too.
class ScreenshotFeed {
 public:
  explicit ScreenshotFeed(const BattleScenario& scenario, int quality = 100);
  ~ScreenshotFeed();
  ScreenshotFeed(const ScreenshotFeed&) = delete;
  ScreenshotFeed& operator=(const ScreenshotFeed&) = delete;

  // The screenshot at `index` of the endless sequence; waits for its encoding if need be.
  EncodedScreen at(std::size_t index);

 private:
  void encode_loop();

  const BattleScenario& scenario_;
  const int quality_;
  std::mutex mutex_;
  std::condition_variable encoded_one_;
  std::vector<std::shared_ptr<const std::vector<std::uint8_t>>> encoded_;  // by index in the loop
  std::size_t ready_ = 0;                                                  // encoded_[0, ready_) are set
  bool stopping_ = false;
  std::jthread thread_;
};

}  // namespace arenavox::sim
