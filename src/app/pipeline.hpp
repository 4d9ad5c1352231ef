#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/notifications/history.hpp"
#include "app/notifications/notifiers.hpp"
#include "app/screenshots/controllers.hpp"
#include "controllers/hp.hpp"
#include "controllers/moves.hpp"
#include "controllers/pokemons.hpp"
#include "controllers/scenes.hpp"
#include "domains/logs.hpp"
#include "domains/scenes.hpp"
#include "services/logs.hpp"
#include "services/scenes.hpp"
#include "services/terastal.hpp"
#include "support/frame.hpp"

namespace arenavox::app {

namespace asio = boost::asio;

// Takes each frame the polling loop fetched. The program's is the Pipeline; tests of the loop
// give their own.
class FrameHandler {
 public:
  virtual ~FrameHandler() = default;
  // The frame is taken by value (its pixels are shared, not copied) so that it lives as long
  // as the call.
  virtual asio::awaitable<void> handle(screenshots::FetchedFrame frame) = 0;
};

// The steps of the pipeline, in the order a frame takes them.
enum class PipelineStep : std::uint8_t {
  FETCH,        // the screenshot asked for, received and decoded (the polling cycle, before the pipeline)
  SCREENSHOTS,  // keeps the frame for saving
  REPEAT,       // speaks the last text again when asked
  TERASTAL,     // follows a terastallisation
  MOVES,        // reads the moves when asked
  SCENES,       // scene detection and the handlers of scene changes
  OPPONENT_HP,
  ALLY_HP,
  LOG,   // reads the message box and speaks a new, stable log
  TEAM,  // recognises and speaks the opponent's team
};

std::string_view to_string(PipelineStep step);

inline constexpr std::size_t PIPELINE_STEP_COUNT = static_cast<std::size_t>(PipelineStep::TEAM) + 1;

// What one step of one frame cost: the time it took and the CPU time the whole process spent
// meanwhile (which includes the step's work on other threads, such as OCR).
struct StepCost {
  std::chrono::nanoseconds wall{};
  std::chrono::nanoseconds cpu{};
};

// What the steps found on a frame, for whoever watches the pipeline at work (the replay tool's
// trace). Each method is called on the polling thread right after its step; the defaults do
// nothing.
class PipelineObserver {
 public:
  virtual ~PipelineObserver() = default;
  // What a step cost, right after each step that ran.
  virtual void on_step_cost(PipelineStep /*step*/, const StepCost& /*cost*/) {}
  // The scene of the frame, after the handlers of its scene change ran.
  virtual void on_scene(const domains::Scene& /*scene*/) {}
  // What the terastal detector saw on the frame: the omen, or the scores of a frame it scored.
  virtual void on_terastal(const services::terastal::TerastalObservation& /*observation*/) {}
  // The moves read on a frame that served a request for the moves or the cursor (absent off
  // the move screens); not called on frames without a request.
  virtual void on_moves(const std::optional<domains::Moves>& /*reading*/) {}
  // What decided each entry of the opponent's team, on a frame where it was recognised.
  virtual void on_opponent_team(const std::vector<services::RecognizedPlace>& /*places*/) {}
  // The opponent's HP bar and the player's HP numbers as read on the frame, by place.
  virtual void on_opponent_hp(const services::images::OpponentHpMap& /*reading*/) {}
  virtual void on_ally_hp(const services::ocr::AllyHpMap& /*reading*/) {}
  // The log step: what the message box read as on this frame (absent when no box was read or
  // nothing was in it), and the log let through to be spoken, if any.
  virtual void on_log(const std::optional<domains::Log>& /*reading*/, const std::optional<domains::Log>& /*spoken*/) {}
};

// The components a frame passes through. Each must outlive every pipeline built over them; a
// component that is absent (nullptr) is a step that does not run.
struct PipelineComponents {
  notifications::Notifier& notifier;
  screenshots::ScreenshotController& screenshots;
  services::scenes::SceneDetector& scene_detector;
  // While it follows a terastallisation, the frame goes no further.
  services::terastal::TerastalDetector* terastal = nullptr;
  controllers::MoveController* moves = nullptr;
  controllers::OpponentHpController* opponent_hp = nullptr;
  controllers::AllyHpController* ally_hp = nullptr;
  controllers::OpponentTeamController* opponent_team = nullptr;
  services::logs::StabilizedLogReader* log_reader = nullptr;
  notifications::SpeechHistory* history = nullptr;  // the last text, said again when asked
};

// The reaction to a command phase starting: "指示開始" is spoken, then each HP controller is
// asked to speak its next command-screen value (so the HP read on this very frame already is).
class CommandStartHandler {
 public:
  // One callable per HP controller, opponent first: its request_next_command.
  using NextCommandRequest = std::function<void()>;

  CommandStartHandler(notifications::Notifier& notifier, std::vector<NextCommandRequest> next_command_requests)
      : notifier_(&notifier), next_command_requests_(std::move(next_command_requests)) {}

  asio::awaitable<void> operator()() const;

 private:
  notifications::Notifier* notifier_;
  std::vector<NextCommandRequest> next_command_requests_;
};

// The scene controller's handler table: the selection start and end are spoken, a command
// start is `command_start`.
controllers::SceneChangeHandlers make_scene_change_handlers(notifications::Notifier& notifier,
                                                            CommandStartHandler command_start);

// The per-frame pipeline: every frame passes the program's recognisers and controllers in a
// fixed order, each awaited before the next, and each deciding for itself whether to speak. An
// error in a step abandons the rest of the frame. It keeps, for the run, the scene controller
// with its scene-change handlers. The polling thread builds one; the replay tool builds the
// same over frames read from files.
class Pipeline final : public FrameHandler {
 public:
  explicit Pipeline(PipelineComponents components, PipelineObserver* observer = nullptr);
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  asio::awaitable<void> handle(screenshots::FetchedFrame fetched) override;

 private:
  PipelineComponents components_;
  PipelineObserver no_observer_;
  PipelineObserver& observer_;
  controllers::SceneController scene_controller_;
};

}  // namespace arenavox::app
