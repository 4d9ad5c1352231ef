#include "app/pipeline.hpp"

#include <utility>

#include "support/cpu_pool.hpp"
#include "support/platform.hpp"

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

std::string_view to_string(PipelineStep step) {
  switch (step) {
    case PipelineStep::FETCH:
      return "fetch and decode";
    case PipelineStep::SCREENSHOTS:
      return "screenshots";
    case PipelineStep::REPEAT:
      return "repeat";
    case PipelineStep::TERASTAL:
      return "terastal";
    case PipelineStep::MOVES:
      return "moves";
    case PipelineStep::SCENES:
      return "scenes";
    case PipelineStep::OPPONENT_HP:
      return "opponent HP";
    case PipelineStep::ALLY_HP:
      return "ally HP";
    case PipelineStep::LOG:
      return "log";
    case PipelineStep::TEAM:
      return "team";
  }
  return "?";
}

namespace {

// Tells the observer what each step cost: every lap ends one step and starts the next.
class StepClock {
 public:
  explicit StepClock(PipelineObserver& observer) : observer_(observer) {}

  void lap(PipelineStep step) {
    const auto wall = std::chrono::steady_clock::now();
    const auto cpu = support::platform::process_cpu_time();
    observer_.on_step_cost(step, {.wall = wall - wall_, .cpu = cpu - cpu_});
    wall_ = wall;
    cpu_ = cpu;
  }

 private:
  PipelineObserver& observer_;
  std::chrono::steady_clock::time_point wall_ = std::chrono::steady_clock::now();
  std::chrono::nanoseconds cpu_ = support::platform::process_cpu_time();
};

// The HP controllers that speak their next command-screen value, opponent first.
std::vector<CommandStartHandler::NextCommandRequest> next_command_requests(const PipelineComponents& components) {
  std::vector<CommandStartHandler::NextCommandRequest> requests;
  if (auto* opponent_hp = components.opponent_hp)
    requests.emplace_back([opponent_hp] { opponent_hp->request_next_command(); });
  if (auto* ally_hp = components.ally_hp) requests.emplace_back([ally_hp] { ally_hp->request_next_command(); });
  return requests;
}

}  // namespace

Pipeline::Pipeline(PipelineComponents components, PipelineObserver* observer)
    : components_(components),
      observer_(observer != nullptr ? *observer : no_observer_),
      scene_controller_(
          components.scene_detector, {},
          make_scene_change_handlers(components.notifier,
                                     CommandStartHandler(components.notifier, next_command_requests(components)))) {}

asio::awaitable<void> Pipeline::handle(screenshots::FetchedFrame fetched) {
  // Every step reads the pixels; the screenshot controller also keeps the encoded image.
  const support::Frame frame = fetched.frame;
  StepClock clock(observer_);
  // Keeps the frame for saving, and saves the held frames when asked.
  co_await components_.screenshots.handle_screenshot(std::move(fetched));
  clock.lap(PipelineStep::SCREENSHOTS);

  // The text spoken last, once more, when the user asked since the last frame.
  if (components_.history != nullptr) {
    std::optional<std::string> repeated = components_.history->take_repeat();
    if (repeated) co_await components_.notifier.notify_repeat(std::move(*repeated));
    clock.lap(PipelineStep::REPEAT);
  }

  // A terastallisation: the omen is followed, then the tera type's colours are scored and, on
  // the frame that completes the run, the type is spoken. Until then nothing else looks at the
  // frames, so that the type is spoken as soon as it can be.
  if (auto* terastal = components_.terastal) {
    std::optional<domains::TeraTypeDetectionSummary> summary =
        co_await support::CpuPool::shared().run([terastal, &frame] { return terastal->detect(frame); });
    observer_.on_terastal(terastal->last_observation());
    if (summary) co_await components_.notifier.notify_tera_type(std::move(summary));
    clock.lap(PipelineStep::TERASTAL);
    if (terastal->is_detecting()) co_return;
  }

  // The moves or the move under the cursor, read and spoken when asked.
  if (components_.moves != nullptr) {
    co_await components_.moves->handle_image(frame);
    clock.lap(PipelineStep::MOVES);
    if (const auto& reading = components_.moves->last_reading()) observer_.on_moves(*reading);
  }

  // Scene detection; the handlers of a scene change (the selection's start and end, a command
  // phase's start) have run when it returns.
  const domains::Scene scene = co_await scene_controller_.handle_screenshot(frame);
  clock.lap(PipelineStep::SCENES);
  observer_.on_scene(scene);

  // The opponent's HP bar, then the player's HP numbers: spoken at a command phase's start, once
  // a value shown while moves are carried out has settled, and when asked.
  if (components_.opponent_hp != nullptr) {
    co_await components_.opponent_hp->handle(frame);
    clock.lap(PipelineStep::OPPONENT_HP);
    observer_.on_opponent_hp(components_.opponent_hp->reading());
  }
  if (components_.ally_hp != nullptr) {
    co_await components_.ally_hp->handle(frame);
    clock.lap(PipelineStep::ALLY_HP);
    observer_.on_ally_hp(components_.ally_hp->reading());
  }

  // The message box shown, if any; a new, stable log is spoken.
  if (components_.log_reader != nullptr) {
    const std::optional<domains::Log> log = co_await components_.log_reader->read(frame);
    observer_.on_log(components_.log_reader->last_reading(), log);
    if (log) co_await components_.notifier.notify_log(*log);
    clock.lap(PipelineStep::LOG);
  }

  // The opponent's team, when team preview has just come up or when asked.
  if (components_.opponent_team != nullptr) {
    co_await components_.opponent_team->handle_scene(frame, scene);
    clock.lap(PipelineStep::TEAM);
    if (const auto& places = components_.opponent_team->recognition()) observer_.on_opponent_team(*places);
  }
}

}  // namespace arenavox::app
