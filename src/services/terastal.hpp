#pragma once

#include <optional>
#include <span>
#include <vector>

#include "domains/terastal.hpp"
#include "repository/arrays.hpp"
#include "services/images/terastal.hpp"
#include "support/frame.hpp"

namespace arenavox::services::terastal {

// The best detection, with every later one that scores more than three quarters of it.
// `detections` are sorted by score, highest first; none gives absent.
std::optional<domains::TeraTypeDetectionSummary> summarize_tera_type_detections(
    std::span<const domains::TeraTypeDetection> detections);

// What the detector made of the last frame, for whoever traces a run.
struct TerastalObservation {
  bool omen = false;                                              // the omen detector was asked and saw the omen
  std::optional<std::vector<domains::TeraTypeDetection>> scores;  // the frame was scored
};

// Follows a terastallisation across frames: waits for the omen, follows it while it lasts (at
// most max_omen_wait_count frames), then scores the tera type colours on the next buffer_size
// frames, whatever they show, adds the scores up and gives the summary. While it is busy the
// rest of a frame's work is skipped.
//
// Two things keep it from being held busy or stuck. After an omen that lasted too long, a new
// omen counts only once a frame without it has been seen (else a screen that merely looks like
// the omen would hold it busy on 20 frames out of every 21). And an error while following or
// scoring returns it to idle.
class TerastalDetector {
 public:
  static constexpr int DEFAULT_BUFFER_SIZE = 4;
  static constexpr int DEFAULT_MAX_OMEN_WAIT_COUNT = 20;

  TerastalDetector(images::TerastalOmenDetector omen_detector, images::TeraTypeDetector type_detector,
                   int buffer_size = DEFAULT_BUFFER_SIZE, int max_omen_wait_count = DEFAULT_MAX_OMEN_WAIT_COUNT);

  // The detector over the stored models of `repository`. Fails when a model file is missing or
  // broken, naming it.
  static TerastalDetector create(const repository::ArrayRepository& repository = repository::ArrayRepository());

  // True from the first omen frame until the frame on which the run ends.
  bool is_detecting() const { return omen_wait_count_ != 0; }

  // The summary on the frame that completes a run with scores; absent on every other frame.
  // `image` is a full BGR frame.
  std::optional<domains::TeraTypeDetectionSummary> detect(const support::Frame& image,
                                                          const images::TeraTypeDetector::MapFunc& map_func = {});

  const TerastalObservation& last_observation() const { return last_observation_; }

 private:
  std::optional<domains::TeraTypeDetectionSummary> follow(const support::Frame& image,
                                                          const images::TeraTypeDetector::MapFunc& map_func);
  std::optional<domains::TeraTypeDetectionSummary> score(const support::Frame& image,
                                                         const images::TeraTypeDetector::MapFunc& map_func);
  void reset();

  images::TerastalOmenDetector omen_detector_;
  images::TeraTypeDetector type_detector_;
  int buffer_size_;
  int max_omen_wait_count_;
  int omen_wait_count_ = 0;
  bool is_detecting_tera_type_ = false;
  // Set by a time-out; cleared by the first frame without the omen.
  bool awaiting_omen_end_ = false;
  std::vector<std::vector<domains::TeraTypeDetection>> buffer_;
  TerastalObservation last_observation_;
};

}  // namespace arenavox::services::terastal
