#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>

#include "domains/scenes.hpp"
#include "services/images/scenes.hpp"
#include "support/frame.hpp"

namespace arenavox::services::scenes {

// Classifies each frame into a scene and holds the last recognised one across short gaps.
class SceneDetector {
 public:
  static constexpr std::size_t DEFAULT_COUNT_TO_RESET = 10;

  // `recognizer` is shared with other readers and must outlive the detector.
  explicit SceneDetector(const images::SceneImageRecognizer& recognizer,
                         std::size_t count_to_reset = DEFAULT_COUNT_TO_RESET);

  // Classifies `frame`, remembers the result and gives the held scene.
  domains::Scene detect(const support::Frame& frame);

  // The newest remembered scene with a main scene, or the empty scene when none has one.
  // A recognised scene is thus held through up to count_to_reset - 1 frames without one.
  domains::Scene current() const;

 private:
  domains::Scene classify(const support::Frame& frame) const;

  const images::SceneImageRecognizer& recognizer_;
  std::size_t count_to_reset_;
  std::deque<domains::Scene> recent_;
};

enum class SceneChange : std::uint8_t { SELECTION_START, SELECTION_COMPLETE, COMMAND_START };

std::string_view to_string(SceneChange change);

// Turns the sequence of scenes into the announcements of a battle's phases. Only the main
// scenes count; a change of stack alone gives nothing.
class SceneChangeDetector {
 public:
  // Records `scene` and gives the change from the scene recorded before it, if any.
  std::optional<SceneChange> detect(const domains::Scene& scene);

 private:
  domains::Scene last_;
};

// Tells when team preview has just come up: once per stay in the selection phase, on the
// first scene that shows the opponent's team.
class OpponentTeamTransitionDetector {
 public:
  bool detect(const domains::Scene& scene);

 private:
  bool shown_ = false;
};

}  // namespace arenavox::services::scenes
