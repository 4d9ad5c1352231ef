#include "app/pipeline.hpp"

#include <utility>

namespace arenavox::app {

asio::awaitable<void> CommandStartHandler::operator()() const {
  co_await notifier_->notify_command_start();
  for (const auto& request_next_command : next_command_requests_) request_next_command();
}

controllers::SceneChangeHandlers make_scene_change_handlers(notifications::Notifier& notifier,
                                                            CommandStartHandler command_start) {
  using services::scenes::SceneChange;
  return {
      {SceneChange::SELECTION_START, [&notifier] { return notifier.notify_selection_start(); }},
      {SceneChange::SELECTION_COMPLETE, [&notifier] { return notifier.notify_selection_complete(); }},
      {SceneChange::COMMAND_START, std::move(command_start)},
  };
}

namespace {

std::vector<CommandStartHandler::NextCommandRequest> next_command_requests(const PipelineComponents&) { return {}; }

}  // namespace

Pipeline::Pipeline(PipelineComponents components, PipelineObserver* observer)
    : components_(components),
      observer_(observer != nullptr ? *observer : no_observer_),
      scene_controller_(
          components.scene_detector, {},
          make_scene_change_handlers(components.notifier,
                                     CommandStartHandler(components.notifier, next_command_requests(components)))) {}

asio::awaitable<void> Pipeline::handle(support::Frame frame) {
  // Keeps the frame for saving, and saves the held frames when asked.
  co_await components_.screenshots.handle_screenshot(frame);

  // Scene detection; the handlers of a scene change (the selection's start and end, a command
  // phase's start) have run when it returns.
  const domains::Scene scene = co_await scene_controller_.handle_screenshot(frame);
  observer_.on_scene(scene);

  // The opponent's team, when team preview has just come up or when asked.
  if (components_.opponent_team != nullptr) co_await components_.opponent_team->handle_scene(frame, scene);
}

}  // namespace arenavox::app
