/*
 * Runs a small state machine over successive frames: idle, following the omen, then scoring type
 * colours, and back to idle. The omen counter is non-zero from the first omen until the run ends,
 * and a flag marks the scoring stage, in which the omen is no longer looked for. Scores are
 * buffered per frame, added up by type, sorted and reduced to a best type with its close rivals.
 * Frames must arrive in order, as each call continues from the state the last one left.
 */
#include "services/terastal.hpp"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <string_view>

#include <spdlog/spdlog.h>

namespace arenavox::services::terastal {

using domains::TeraTypeDetection;
using domains::TeraTypeDetectionSummary;

namespace {

constexpr double POSSIBLE_RATIO = 0.75;

// Arrays of the right form that still make no model (a mask without a region, a negative
// count) are errors of their file too.
[[noreturn]] void fail_using(const repository::ArrayRepository& repository, std::string_view name,
                             const std::exception& error) {
  // Built from the repository's own path for that model, so the message names the file actually in
  // use.
  const auto file = repository.file(name);
  throw repository::ArrayFileError(file, "Cannot use the model file " + file.string() + ": " + error.what());
}

images::TerastalOmenDetector make_omen_detector(const repository::ArrayRepository& repository) {
  // Loading stays outside the try block so that the repository's own errors pass through
  // unchanged; only a model refused by the detector's constructor is reworded.
  const repository::TerastalOmenModel model = repository.load_terastal_omen_model();
  try {
    return images::TerastalOmenDetector(model);
  } catch (const std::invalid_argument& error) {
    fail_using(repository, repository::ArrayRepository::TERASTAL_OMEN, error);
  }
}

images::TeraTypeDetector make_type_detector(const repository::ArrayRepository& repository) {
  std::vector<images::TeraTypeModel> models = repository.load_tera_type_models();
  try {
    return images::TeraTypeDetector(std::move(models));
  } catch (const std::invalid_argument& error) {
    fail_using(repository, repository::ArrayRepository::TERA_TYPE, error);
  }
}

}  // namespace

std::optional<TeraTypeDetectionSummary> summarize_tera_type_detections(std::span<const TeraTypeDetection> detections) {
  if (detections.empty()) return std::nullopt;
  TeraTypeDetectionSummary summary{.primary = detections.front(), .possible = {}};
  const double floor = summary.primary.color_score * POSSIBLE_RATIO;
  for (const TeraTypeDetection& detection : detections.subspan(1)) {
    // The comparison is strict: with a best score of 4.0 the floor is 3.0, so 3.1 is kept and 3.0
    // is not.
    if (detection.color_score > floor) summary.possible.push_back(detection);
  }
  return summary;
}

TerastalDetector::TerastalDetector(images::TerastalOmenDetector omen_detector, images::TeraTypeDetector type_detector,
                                   int buffer_size, int max_omen_wait_count)
    : omen_detector_(std::move(omen_detector)),
      type_detector_(std::move(type_detector)),
      buffer_size_(buffer_size),
      max_omen_wait_count_(max_omen_wait_count) {}

TerastalDetector TerastalDetector::create(const repository::ArrayRepository& repository) {
  // The omen model is loaded first, so when both files are broken its error is the one reported.
  images::TerastalOmenDetector omen_detector = make_omen_detector(repository);
  images::TeraTypeDetector type_detector = make_type_detector(repository);
  return TerastalDetector(std::move(omen_detector), std::move(type_detector));
}

std::optional<TeraTypeDetectionSummary> TerastalDetector::detect(const support::Frame& image,
                                                                 const images::TeraTypeDetector::MapFunc& map_func) {
  // Cleared before any work, so that a frame which throws or skips a step does not show the
  // findings of the frame before.
  last_observation_ = {};
  try {
    return follow(image, map_func);
  } catch (...) {
    reset();
    throw;
  }
}

std::optional<TeraTypeDetectionSummary> TerastalDetector::follow(const support::Frame& image,
                                                                 const images::TeraTypeDetector::MapFunc& map_func) {
  // Once scoring has begun, the omen detector is not asked again, so an omen that reappears cannot
  // interrupt the run.
  if (is_detecting_tera_type_) return score(image, map_func);
  const bool omen = omen_detector_.detect(image);
  last_observation_.omen = omen;
  if (omen_wait_count_ == 0) {
    if (!omen) {
      // A frame without the omen ends the wait after a time-out, and the next omen can start a
      // run.
      awaiting_omen_end_ = false;
    } else if (!awaiting_omen_end_) {
      spdlog::debug("Terastal omen detected.");
      omen_wait_count_ = 1;
    }
    return std::nullopt;
  }
  if (omen) {
    // The first omen frame set the count to 1, so with a limit of 20 the 21st omen frame in a row
    // times out. The flag then stops the same lasting omen from starting a new run on the next
    // frame.
    if (++omen_wait_count_ > max_omen_wait_count_) {
      spdlog::warn("Terastal omen timed out.");
      omen_wait_count_ = 0;
      awaiting_omen_end_ = true;
    }
    return std::nullopt;
  }
  // The first frame without the omen is already scored, as the first of the buffer.
  return score(image, map_func);
}

std::optional<TeraTypeDetectionSummary> TerastalDetector::score(const support::Frame& image,
                                                                const images::TeraTypeDetector::MapFunc& map_func) {
  is_detecting_tera_type_ = true;
  std::vector<TeraTypeDetection> detections = type_detector_.detect(image, map_func);
  spdlog::trace("Currently detected tera types: {}", domains::to_string(detections));
  // Copied before the next statement moves the detections into the buffer.
  last_observation_.scores = detections;
  buffer_.push_back(std::move(detections));
  if (static_cast<int>(buffer_.size()) < buffer_size_) return std::nullopt;

  std::vector<TeraTypeDetection> totals;
  for (const auto& frame : buffer_) {
    for (const TeraTypeDetection& detection : frame) {
      auto found = std::find_if(totals.begin(), totals.end(),
                                [&](const TeraTypeDetection& total) { return total.type == detection.type; });
      // The insertion may move the elements, so `found` takes the iterator it returns. A type
      // missing from some frames simply gets nothing added for them.
      if (found == totals.end()) found = totals.insert(totals.end(), {.type = detection.type, .color_score = 0.0});
      found->color_score += detection.color_score;
    }
  }
  // The summary takes the first entry as the best, so the order matters. Equal totals stay in the
  // order in which their types were first seen.
  std::stable_sort(totals.begin(), totals.end(), [](const TeraTypeDetection& a, const TeraTypeDetection& b) {
    return a.color_score > b.color_score;
  });
  spdlog::debug("Tera type detected: {}", domains::to_string(totals));
  // The totals are a separate list, so clearing the buffer does not affect them. If no frame gave
  // a detection, the run still ends here, with an absent summary.
  reset();
  return summarize_tera_type_detections(totals);
}

// Leaves `awaiting_omen_end_` as it is, so an error during that wait does not let the lasting omen
// start a run. The last observation also stays readable after the run has ended.
void TerastalDetector::reset() {
  buffer_.clear();
  omen_wait_count_ = 0;
  is_detecting_tera_type_ = false;
}

}  // namespace arenavox::services::terastal
