/*
 * Formats thresholds, finds the move screen in a scene's stack and begins each frame's collection
 * of readings.
 */
#include "tools/common/readings.hpp"

#include <fmt/format.h>

namespace arenavox::tools {

std::string threshold_text(const services::images::Threshold& threshold) {
  return fmt::format("{} {:.2f}", threshold.inclusive ? ">=" : ">", threshold.value);
}

std::optional<domains::MoveScene> shown_move_scene(const domains::Scene& scene) {
  // The first MOVE or POKEMON entry in stack order decides.
  for (const auto stacked : scene.stack) {
    if (stacked == domains::SceneStacked::MOVE) return domains::MoveScene::COMMAND;
    if (stacked == domains::SceneStacked::POKEMON) return domains::MoveScene::POKEMON;
  }
  return std::nullopt;
}

void ReadingsObserver::start(const support::Frame& frame) {
  // Cleared first, so a step that does not run leaves its reading absent.
  readings_ = {};
  readings_.pieces = scenes_.score_pieces(frame);
}

}  // namespace arenavox::tools
