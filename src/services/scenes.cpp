/*
 * Gives each frame a scene by trying image tests in a fixed order, then smooths the result over a
 * short history so that a few unrecognised frames do not end a phase. Two further detectors take
 * scenes one by one and compare them with what they remember, to report a new phase or the first
 * sight of the opponent's team. All three keep state between calls, so scenes must reach them in
 * the order of the frames.
 */
#include "services/scenes.hpp"

#include <algorithm>
#include <stdexcept>

namespace arenavox::services::scenes {

namespace {

using domains::Scene;
using domains::SceneMain;
using domains::SceneStacked;
using images::IconPosition;

}  // namespace

SceneDetector::SceneDetector(const images::SceneImageRecognizer& recognizer, std::size_t count_to_reset)
    : recognizer_(recognizer), count_to_reset_(count_to_reset), recent_{Scene{}} {
  // The history starts with one empty scene, so with a limit of 0 its size would never equal the
  // limit and it would grow without end.
  if (count_to_reset == 0) throw std::invalid_argument("SceneDetector: count_to_reset must be at least 1");
}

domains::Scene SceneDetector::detect(const support::Frame& frame) {
  // This must come before the history is trimmed, since classify looks at the held scene. With a
  // limit of 10, a command scene followed by nine empty ones can still give meaning to a B icon on
  // the next frame.
  Scene scene = classify(frame);
  if (recent_.size() == count_to_reset_) recent_.pop_front();
  recent_.push_back(std::move(scene));
  return current();
}

domains::Scene SceneDetector::current() const {
  // Searches backwards so that the newest scene with a main scene wins over older ones.
  const auto held = std::find_if(recent_.rbegin(), recent_.rend(), [](const Scene& scene) { return scene.main; });
  return held == recent_.rend() ? Scene{} : *held;
}

domains::Scene SceneDetector::classify(const support::Frame& frame) const {
  const auto& r = recognizer_;
  // The first rule that applies decides; the tests run lazily in this order.
  if (r.recognize_selection_timer(frame)) {
    // The timer alone decides nothing: without the status screen or the button the later rules are
    // tried. The status test has to stand here because the same screen without the timer is taken
    // for the command phase below.
    if (r.recognize_status(frame)) return {SceneMain::SELECTION, {SceneStacked::STATUS}};
    if (r.recognize_selection_complete_button(frame)) return {SceneMain::SELECTION, {}};
  }
  if (r.recognize_selection_complete(frame)) return {SceneMain::SELECTION_COMPLETE, {}};
  if (r.recognize_command(frame)) return {SceneMain::COMMAND, {}};
  if (r.recognize_command_move(frame)) return {SceneMain::COMMAND, {SceneStacked::MOVE}};
  if (r.recognize_command_pokemon(frame)) return {SceneMain::COMMAND, {SceneStacked::POKEMON}};
  if (r.recognize_status(frame)) return {SceneMain::COMMAND, {SceneStacked::POKEMON, SceneStacked::STATUS}};
  if (r.recognize_command_canceling_window(frame)) return {SceneMain::COMMAND, {SceneStacked::CANCELING}};
  // A lone B icon means something only within a command phase: it is the way back from the
  // Pokémon screen (right) or from the opponent's team (centre).
  if (current().main == SceneMain::COMMAND) {
    if (r.recognize_cancel_icon(frame, IconPosition::RIGHT_BOTTOM)) {
      return {SceneMain::COMMAND, {SceneStacked::POKEMON}};
    }
    if (r.recognize_cancel_icon(frame, IconPosition::CENTER_BOTTOM)) {
      return {SceneMain::COMMAND, {SceneStacked::OPPONENT_TEAM}};
    }
  }
  return {};
}

std::string_view to_string(SceneChange change) {
  switch (change) {
    case SceneChange::SELECTION_START:
      return "SELECTION_START";
    case SceneChange::SELECTION_COMPLETE:
      return "SELECTION_COMPLETE";
    case SceneChange::COMMAND_START:
      return "COMMAND_START";
  }
  return "UNKNOWN";
}

std::optional<SceneChange> SceneChangeDetector::detect(const domains::Scene& scene) {
  // Empty scenes are recorded too, so command, empty, command reports COMMAND_START twice. Passing
  // in held scenes bridges such gaps.
  const auto previous = std::exchange(last_, scene).main;
  if (scene.main == previous || !scene.main) return std::nullopt;
  switch (*scene.main) {
    case SceneMain::SELECTION:
      return SceneChange::SELECTION_START;
    case SceneMain::SELECTION_COMPLETE:
      return SceneChange::SELECTION_COMPLETE;
    case SceneMain::COMMAND:
      return SceneChange::COMMAND_START;
  }
  return std::nullopt;
}

bool OpponentTeamTransitionDetector::detect(const domains::Scene& scene) {
  const bool in_selection = scene.main == SceneMain::SELECTION || scene.main == SceneMain::SELECTION_COMPLETE;
  // Both selection scenes count as one stay, so going from one to the other does not re-arm the
  // detector; an empty scene does.
  if (!in_selection) shown_ = false;
  if (shown_ || !scene.has_opponent_team()) return false;
  shown_ = true;
  return true;
}

}  // namespace arenavox::services::scenes
