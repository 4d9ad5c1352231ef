/*
 * Turns each frame into a scene, runs every scene past the change detector, and awaits the handler
 * registered for a reported change before the scene is returned.
 */
#include "controllers/scenes.hpp"

#include <spdlog/spdlog.h>

namespace arenavox::controllers {

SceneController::SceneController(services::scenes::SceneDetector& detector,
                                 services::scenes::SceneChangeDetector change_detector,
                                 SceneChangeHandlers change_handlers)
    : detector_(detector), change_detector_(change_detector), change_handlers_(std::move(change_handlers)) {}

asio::awaitable<domains::Scene> SceneController::handle_screenshot(support::Frame frame) {
  domains::Scene scene = detector_.detect(frame);
  if (scene != previous_) {
    spdlog::debug("Scene changed: {} -> {}", domains::to_string(previous_), domains::to_string(scene));
  }
  // Stored before the handler is awaited, so a handler that throws does not make the next frame
  // log the same change again.
  previous_ = scene;
  if (const auto change = change_detector_.detect(scene)) {
    if (const auto handler = change_handlers_.find(*change); handler != change_handlers_.end() && handler->second) {
      co_await handler->second();
    }
  }
  co_return scene;
}

}  // namespace arenavox::controllers
