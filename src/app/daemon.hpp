#pragma once

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include "app/notifications/notifiers.hpp"
#include "app/scheduling.hpp"
#include "app/screenshots/controllers.hpp"
#include "app/screenshots/fetchers.hpp"
#include "controllers/pokemons.hpp"
#include "controllers/scenes.hpp"
#include "domains/logs.hpp"
#include "domains/scenes.hpp"
#include "domains/terastal.hpp"
#include "services/scenes.hpp"
#include "support/frame.hpp"

namespace arenavox::app::daemon {

namespace asio = boost::asio;

inline constexpr std::string_view POLLING_THREAD_NAME = "arnvx-polling";

using FrameHandler = std::function<asio::awaitable<void>(support::Frame)>;

// One polling cycle: fetch a frame and hand it to the frame handler. A failed fetch skips the
// cycle; FatalError ends polling; any other error in the handler is logged and polling goes on.
class ScreenshotPolling {
 public:
  ScreenshotPolling(screenshots::ScreenshotFetcher& fetcher, FrameHandler frame_handler)
      : fetcher_(fetcher), frame_handler_(std::move(frame_handler)) {}

  asio::awaitable<void> operator()();

 private:
  screenshots::ScreenshotFetcher& fetcher_;
  FrameHandler frame_handler_;
};

// The steps of the per-frame pipeline, in the order a frame takes them. A step that is empty is
// skipped: each is filled in when its component exists. Steps take the frame by value: it is
// shared, not copied, and stays alive for as long as the step runs.
struct PipelineStages {
  using FrameStep = std::function<asio::awaitable<void>(support::Frame)>;
  // A step after scene detection that also takes the frame's current scene, the one step 5 gave.
  using SceneStep = std::function<asio::awaitable<void>(support::Frame, domains::Scene)>;

  // 1. Screenshot controller: keeps the frame, saves the held frames when asked.
  FrameStep screenshots{};
  // 2. Terastal detector: a summary on the frame that completes a detection.
  std::function<std::optional<domains::TeraTypeDetectionSummary>(const support::Frame&)> detect_tera_type{};
  // 3. While the terastal detector is busy the frame goes no further.
  std::function<bool()> is_detecting_tera_type{};
  // 4. Move controller: reads and speaks the moves or the cursor when asked.
  FrameStep moves{};
  // 5. Scene controller: the current scene, after the handlers of its scene changes ran. Without
  // it the later steps are given the empty scene.
  std::function<asio::awaitable<domains::Scene>(support::Frame)> scene{};
  // 6. and 7. Opponent and ally HP controllers.
  FrameStep opponent_hp{};
  FrameStep ally_hp{};
  // 8. Stabilised log reader: a new, stable log.
  std::function<asio::awaitable<std::optional<domains::Log>>(support::Frame)> read_log{};
  // 9. Opponent team controller, with the scene of step 5.
  SceneStep opponent_team{};
};

// Runs one frame through the pipeline, each step awaited before the next; an error abandons
// the rest of the frame.
class ScreenshotHandler {
 public:
  ScreenshotHandler(PipelineStages stages, notifications::Notifier& notifier)
      : stages_(std::move(stages)), notifier_(notifier) {}

  asio::awaitable<void> handle_screenshot(support::Frame frame);

 private:
  PipelineStages stages_;
  notifications::Notifier& notifier_;
};

// The reaction to a command phase starting: "指示開始" is spoken, then each HP controller is
// asked to speak its next command-screen value (so the HP read on this very frame already is).
class CommandStartHandler {
 public:
  // One callable per HP controller: its request_next_command, opponent first.
  using NextCommandRequest = std::function<void()>;

  CommandStartHandler(notifications::Notifier& notifier, std::vector<NextCommandRequest> next_command_requests)
      : notifier_(&notifier), next_command_requests_(std::move(next_command_requests)) {}

  asio::awaitable<void> operator()() const;

 private:
  notifications::Notifier* notifier_;
  std::vector<NextCommandRequest> next_command_requests_;
};

// The scene controller's handler table: the selection start and end are spoken, a command start
// is `command_start`.
controllers::SceneChangeHandlers make_scene_change_handlers(notifications::Notifier& notifier,
                                                            CommandStartHandler command_start);

// What the per-frame pipeline runs. All of it must outlive every pipeline built over it; the
// polling thread's pipeline lives as long as the process, as the thread is never joined.
struct PipelineComponents {
  notifications::Notifier& notifier;
  services::scenes::SceneDetector& scene_detector;
  screenshots::ScreenshotController& screenshots;
  controllers::OpponentTeamController* opponent_team = nullptr;  // the last step; absent: skipped
};

// The per-frame pipeline over its components, with what it keeps of its own for the run: the
// scene controller with its scene-change handlers. The polling thread builds one; the replay
// tool builds the same over frames read from files.
class Pipeline {
 public:
  explicit Pipeline(PipelineComponents components);
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // The steps, bound to this pipeline and its components: valid while the pipeline lives.
  PipelineStages stages();

 private:
  PipelineComponents components_;
  controllers::SceneController scene_controller_;
};

// Everything the polling thread uses.
struct DaemonComponents {
  screenshots::ScreenshotFetcher& screenshot_fetcher;
  PipelineComponents pipeline;
};

// The polling thread's body: installs one HTTP client in the notifier for its whole life and
// polls frames through the pipeline. Ends only by an error (FatalError when a service gave up),
// after the client has been uninstalled and closed.
asio::awaitable<void> poll_screenshots(DaemonComponents components, scheduling::Schedule schedule = {});

// Starts the polling thread on `loop` and returns at once. The thread is detached and never
// joined; it ends with the process or when polling ends.
void run_daemon(asio::io_context& loop, screenshots::ScreenshotFetcher& screenshot_fetcher,
                PipelineComponents components);

}  // namespace arenavox::app::daemon
