#include "app/daemon.hpp"

#include <exception>
#include <string>
#include <thread>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <spdlog/spdlog.h>

#include "app/errors.hpp"
#include "clients/bouyomichan.hpp"
#include "support/logging.hpp"
#include "support/platform.hpp"
#include "support/scope.hpp"

namespace arenavox::app::daemon {

asio::awaitable<void> ScreenshotPolling::operator()() {
  support::Result<support::Frame> frame = co_await fetcher_.fetch();
  // The fetcher's error handler has counted and logged the failure already.
  if (!frame) co_return;
  std::exception_ptr error;
  try {
    co_await frame_handler_(std::move(*frame));
  } catch (const errors::FatalError&) {
    throw;
  } catch (...) {
    error = std::current_exception();
  }
  if (error) support::log_with_error(spdlog::level::warn, error, "An error occurred while processing s screenshot.");
}

asio::awaitable<void> ScreenshotHandler::handle_screenshot(support::Frame frame) {
  if (stages_.screenshots) co_await stages_.screenshots(frame);

  if (stages_.detect_tera_type) {
    std::optional<domains::TeraTypeDetectionSummary> summary = stages_.detect_tera_type(frame);
    if (summary) co_await notifier_.notify_tera_type(std::move(summary));
  }
  // A terastallisation is followed frame by frame; nothing else looks at these frames, so the
  // scene is not updated meanwhile.
  const bool detecting_tera_type = stages_.is_detecting_tera_type && stages_.is_detecting_tera_type();
  if (detecting_tera_type) co_return;

  if (stages_.moves) co_await stages_.moves(frame);

  // The frame's current scene, for the later steps that take one.
  domains::Scene scene;
  if (stages_.scene) scene = co_await stages_.scene(frame);

  if (stages_.opponent_hp) co_await stages_.opponent_hp(frame);
  if (stages_.ally_hp) co_await stages_.ally_hp(frame);

  if (stages_.read_log) {
    std::optional<domains::Log> log = co_await stages_.read_log(frame);
    if (log) co_await notifier_.notify_log(std::move(*log));
  }

  if (stages_.opponent_team) co_await stages_.opponent_team(frame, std::move(scene));
}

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

Pipeline::Pipeline(PipelineComponents components)
    : components_(components),
      // The HP controllers' request_next_command join the command start when they exist.
      scene_controller_(components.scene_detector, {},
                        make_scene_change_handlers(components.notifier, CommandStartHandler(components.notifier, {}))) {
}

PipelineStages Pipeline::stages() {
  PipelineStages stages{
      .screenshots = [&screenshots = components_.screenshots](
                         support::Frame frame) { return screenshots.handle_screenshot(std::move(frame)); },
      .scene = [this](support::Frame frame) { return scene_controller_.handle_screenshot(std::move(frame)); },
  };
  if (components_.opponent_team != nullptr) {
    // A coroutine of its own, so that the frame and the scene live until the step is done.
    stages.opponent_team = [opponent_team = components_.opponent_team](support::Frame frame,
                                                                       domains::Scene scene) -> asio::awaitable<void> {
      co_await opponent_team->handle_scene(frame, scene);
    };
  }
  return stages;
}

asio::awaitable<void> poll_screenshots(DaemonComponents components, scheduling::Schedule schedule) {
  notifications::Notifier& notifier = components.pipeline.notifier;
  // One HTTP client carries all speech of this thread for the loop's whole life. Declared in
  // this order, the guards uninstall it from the notifier first and then close it.
  const auto executor = co_await asio::this_coro::executor;
  clients::bouyomichan::HttpClient http_client(executor);
  const support::ScopeExit close_client([&http_client] { http_client.close(); });
  const support::ScopeExit installed = notifier.using_async_client(http_client);

  // The terastal detector joins the pipeline: its model files are loaded on this thread.
  Pipeline pipeline(components.pipeline);
  ScreenshotHandler handler(pipeline.stages(), notifier);
  ScreenshotPolling polling(components.screenshot_fetcher,
                            [&handler](support::Frame frame) { return handler.handle_screenshot(std::move(frame)); });
  co_await scheduling::poll_async([&polling] { return polling(); }, 0.1, std::move(schedule));
}

void run_daemon(asio::io_context& loop, screenshots::ScreenshotFetcher& screenshot_fetcher,
                PipelineComponents components) {
  const DaemonComponents daemon{.screenshot_fetcher = screenshot_fetcher, .pipeline = components};
  std::thread([&loop, daemon] {
    support::platform::set_current_thread_name(std::string(POLLING_THREAD_NAME));
    asio::co_spawn(loop, poll_screenshots(daemon), [](const std::exception_ptr& error) {
      support::log_with_error(spdlog::level::warn, error, "Image polling daemon stopped.");
    });
    // Start-up ran its steps on this loop before; from now on only this thread runs it.
    loop.restart();
    loop.run();
  }).detach();
  spdlog::debug("Image polling daemon: {}", POLLING_THREAD_NAME);
}

}  // namespace arenavox::app::daemon
