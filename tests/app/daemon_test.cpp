#include "app/daemon.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "async_test.hpp"
#include "log_capture.hpp"
#include "recording_notifier.hpp"
#include "repository/images.hpp"
#include "sim/capture.hpp"
#include "sim/screens.hpp"

namespace arenavox::app::daemon {
namespace {

using namespace std::chrono_literals;
using domains::Scene;
using domains::SceneMain;
using services::scenes::SceneChange;
using testing::run_async;

// A frame of one flat colour: no screen element is recognised on it.
support::Frame frame(int value = 0) { return support::Frame(1080, 1920, CV_8UC3, cv::Scalar::all(value)); }

// The scene detector of the program, over the shipped reference pieces.
struct SceneDetection {
  const services::images::SceneImageRecognizer recognizer{repository::images::ImageLoaderFactory().scene()};
  services::scenes::SceneDetector detector{recognizer};
};

// Gives what it is scripted to: 'f' a frame, 'x' a failure Result, 'F' FatalError; once the
// script is used up, FatalError.
class ScriptedFetcher : public screenshots::ScreenshotFetcher {
 public:
  explicit ScriptedFetcher(std::string script) : script_(std::move(script)) {}

  asio::awaitable<support::Result<support::Frame>> fetch() override {
    const char step = fetches_ < script_.size() ? script_[fetches_] : 'F';
    ++fetches_;
    if (step == 'F') throw errors::FatalError();
    if (step == 'x')
      co_return support::Result<support::Frame>{std::unexpect, std::make_exception_ptr(std::runtime_error("no frame"))};
    co_return frame(static_cast<int>(fetches_));
  }

  std::size_t fetches() const { return fetches_; }

 private:
  std::string script_;
  std::size_t fetches_ = 0;
};

TEST(ScreenshotPolling, AFailedFetchSkipsTheCycleAndHandlerErrorsAreLoggedExceptFatalOnes) {
  ScriptedFetcher fetcher("xff");
  int step = 0;
  std::vector<int> handled;
  ScreenshotPolling polling(fetcher, [&](support::Frame f) -> asio::awaitable<void> {
    handled.push_back(f.at<cv::Vec3b>(0, 0)[0]);
    if (++step == 1) throw std::runtime_error("recogniser broke");
    co_return;
  });
  const testing::LogCapture log(spdlog::level::warn);
  run_async(polling());  // failure: nothing handled
  EXPECT_TRUE(handled.empty());
  run_async(polling());  // the handler fails: logged, the cycle ends normally
  run_async(polling());
  EXPECT_EQ(handled, (std::vector<int>{2, 3}));
  EXPECT_EQ(log.lines().size(), 1U);
  EXPECT_TRUE(log.contains("An error occurred while processing s screenshot. | recogniser broke"));

  ScreenshotPolling fatal(fetcher, [](support::Frame) -> asio::awaitable<void> {
    throw errors::FatalError();
    co_return;
  });
  ScriptedFetcher one("f");
  ScreenshotPolling fatal_in_handler(one, [](support::Frame) -> asio::awaitable<void> {
    throw errors::FatalError();
    co_return;
  });
  EXPECT_THROW(run_async(fatal_in_handler()), errors::FatalError);
  EXPECT_THROW(run_async(fatal()), errors::FatalError);  // from the fetcher
}

// Pipeline stages that write down what ran, in order, and can be told to fail or to detect.
struct RecordingStages {
  std::vector<std::string> ran;
  bool detecting = false;
  std::optional<domains::TeraTypeDetectionSummary> summary;
  std::optional<domains::Log> log;
  std::string failing;  // the stage that raises
  Scene scene{SceneMain::COMMAND, {}};
  std::optional<Scene> scene_seen_by_team;

  PipelineStages stages() {
    auto step = [this](std::string name) {
      return [this, name](support::Frame) -> asio::awaitable<void> {
        ran.push_back(name);
        if (failing == name) throw std::runtime_error(name + " failed");
        co_return;
      };
    };
    return {
        .screenshots = step("screenshots"),
        .detect_tera_type =
            [this](const support::Frame&) {
              ran.emplace_back("tera");
              return std::exchange(summary, std::nullopt);
            },
        .is_detecting_tera_type = [this] { return detecting; },
        .moves = step("moves"),
        .scene = [this](support::Frame) -> asio::awaitable<Scene> {
          ran.emplace_back("scene");
          co_return scene;
        },
        .opponent_hp = step("opponent_hp"),
        .ally_hp = step("ally_hp"),
        .read_log = [this](support::Frame) -> asio::awaitable<std::optional<domains::Log>> {
          ran.emplace_back("log");
          co_return std::exchange(log, std::nullopt);
        },
        .opponent_team = [this](support::Frame, Scene s) -> asio::awaitable<void> {
          ran.emplace_back("opponent_team");
          scene_seen_by_team = s;
          co_return;
        },
    };
  }
};

TEST(ScreenshotHandler, RunsEveryStageInOrderAndSpeaksWhatTheyFound) {
  RecordingStages recording;
  recording.log = domains::Log{domains::LogType::BATTLE, {"a"}};
  testing::RecordingNotifier notifier;
  ScreenshotHandler handler(recording.stages(), notifier);
  run_async(handler.handle_screenshot(frame()));
  EXPECT_EQ(recording.ran, (std::vector<std::string>{"screenshots", "tera", "moves", "scene", "opponent_hp", "ally_hp",
                                                     "log", "opponent_team"}));
  EXPECT_EQ(notifier.calls, std::vector<std::string>{"log(a)"});
  EXPECT_EQ(recording.scene_seen_by_team, recording.scene);
}

TEST(ScreenshotHandler, WhileATerastallisationIsFollowedTheFrameGoesNoFurther) {
  RecordingStages recording;
  testing::RecordingNotifier notifier;
  ScreenshotHandler handler(recording.stages(), notifier);
  recording.detecting = true;
  run_async(handler.handle_screenshot(frame()));
  EXPECT_EQ(recording.ran, (std::vector<std::string>{"screenshots", "tera"}));

  // The frame that completes the detection is spoken and then runs the whole pipeline.
  recording.ran.clear();
  recording.detecting = false;
  recording.summary = domains::TeraTypeDetectionSummary{{domains::TeraType::FIRE, 1.0}, {}};
  run_async(handler.handle_screenshot(frame()));
  EXPECT_EQ(notifier.calls, std::vector<std::string>{"tera_type(fire)"});
  EXPECT_EQ(recording.ran.size(), 8U);
}

TEST(ScreenshotHandler, AFailingStageAbandonsTheRestOfTheFrame) {
  RecordingStages recording;
  recording.failing = "moves";
  testing::RecordingNotifier notifier;
  ScreenshotHandler handler(recording.stages(), notifier);
  EXPECT_THROW(run_async(handler.handle_screenshot(frame())), std::runtime_error);
  EXPECT_EQ(recording.ran, (std::vector<std::string>{"screenshots", "tera", "moves"}));
}

TEST(ScreenshotHandler, StagesThatDoNotExistYetAreSkippedAndWithoutSceneDetectionTheSceneIsEmpty) {
  testing::RecordingNotifier notifier;
  int kept = 0;
  std::optional<Scene> scene_seen_by_team;
  ScreenshotHandler handler({.screenshots = [&](support::Frame) -> asio::awaitable<void> {
                               ++kept;
                               co_return;
                             },
                             .opponent_team = [&](support::Frame, Scene scene) -> asio::awaitable<void> {
                               scene_seen_by_team = scene;
                               co_return;
                             }},
                            notifier);
  run_async(handler.handle_screenshot(frame()));
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(scene_seen_by_team, Scene{});
}

TEST(CommandStartHandler, SpeaksThenAsksEachHpControllerForItsNextCommandValue) {
  testing::RecordingNotifier notifier;
  std::vector<std::string> order;
  CommandStartHandler handler(notifier, {[&] { order.push_back("opponent:" + std::to_string(notifier.calls.size())); },
                                         [&] { order.push_back("ally"); }});
  const controllers::SceneChangeHandlers handlers = make_scene_change_handlers(notifier, handler);
  ASSERT_EQ(handlers.size(), 3U);
  run_async(handlers.at(SceneChange::SELECTION_START)());
  run_async(handlers.at(SceneChange::SELECTION_COMPLETE)());
  run_async(handlers.at(SceneChange::COMMAND_START)());
  EXPECT_EQ(notifier.calls, (std::vector<std::string>{"selection_start", "selection_complete", "command_start"}));
  EXPECT_EQ(order, (std::vector<std::string>{"opponent:3", "ally"}));
}

scheduling::Schedule no_waiting() {
  return {.now = [] { return scheduling::Clock::time_point{}; },
          .pause = [](scheduling::Clock::duration) -> asio::awaitable<void> { co_return; }};
}

TEST(PollScreenshots, PollsUntilFatalWithTheHttpClientInstalledAndThenReleasesIt) {
  ScriptedFetcher fetcher("fxff");
  testing::RecordingNotifier notifier;
  SceneDetection scenes;
  std::vector<bool> saved;
  auto controller = std::make_unique<screenshots::ScreenshotController>(1, [&](bool s) -> asio::awaitable<void> {
    saved.push_back(s);
    co_return;
  });
  const testing::LogCapture log(spdlog::level::warn);
  EXPECT_THROW(run_async(poll_screenshots(
                   {.screenshot_fetcher = fetcher,
                    .pipeline = {.notifier = notifier, .scene_detector = scenes.detector, .screenshots = *controller}},
                   no_waiting())),
               errors::FatalError);
  EXPECT_EQ(fetcher.fetches(), 5U);
  EXPECT_EQ(notifier.calls, (std::vector<std::string>{"using_async_client", "client_released"}));
  EXPECT_TRUE(log.lines().empty());
}

// Gives each of its frames once, then FatalError.
class FramesFetcher : public screenshots::ScreenshotFetcher {
 public:
  explicit FramesFetcher(std::vector<support::Frame> frames) : frames_(std::move(frames)) {}

  asio::awaitable<support::Result<support::Frame>> fetch() override {
    if (next_ == frames_.size()) throw errors::FatalError();
    co_return frames_[next_++];
  }

 private:
  std::vector<support::Frame> frames_;
  std::size_t next_ = 0;
};

TEST(PollScreenshots, SpeaksTheSceneChangesOfThePolledFramesThroughTheInstalledClient) {
  using sim::Screen;
  const auto captured = [](Screen screen) { return sim::capture(sim::draw_screen(screen, {.seed = 3})); };
  const support::Frame battle = captured(Screen::BATTLE), selection = captured(Screen::SELECTION),
                       complete = captured(Screen::SELECTION_COMPLETE), command = captured(Screen::COMMAND);
  FramesFetcher fetcher({battle, selection, selection, complete, battle, battle, command, command});
  testing::RecordingNotifier notifier;
  SceneDetection scenes;
  screenshots::ScreenshotController controller(1, [](bool) -> asio::awaitable<void> { co_return; });
  EXPECT_THROW(run_async(poll_screenshots(
                   {.screenshot_fetcher = fetcher,
                    .pipeline = {.notifier = notifier, .scene_detector = scenes.detector, .screenshots = controller}},
                   no_waiting())),
               errors::FatalError);
  EXPECT_EQ(notifier.calls, (std::vector<std::string>{"using_async_client", "selection_start", "selection_complete",
                                                      "command_start", "client_released"}));
}

// The fetcher of the daemon's thread: counts fetches and ends polling after `limit` of them.
class CountingFetcher : public screenshots::ScreenshotFetcher {
 public:
  explicit CountingFetcher(int limit) : limit_(limit) {}

  asio::awaitable<support::Result<support::Frame>> fetch() override {
    const int count = ++fetches_;
    {
      const std::lock_guard lock(mutex_);
      changed_.notify_all();
    }
    if (count >= limit_) throw errors::FatalError();
    co_return frame(count);
  }

  bool wait_for(int fetches) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return fetches_.load() >= fetches; });
  }

 private:
  int limit_;
  std::atomic<int> fetches_{0};
  std::mutex mutex_;
  std::condition_variable changed_;
};

TEST(RunDaemon, ReturnsAtOnceAndPollsOnItsOwnThreadUntilFatal) {
  // Like the program's own components these are never destroyed: the thread is not joined.
  auto* loop = new asio::io_context(1);
  auto* fetcher = new CountingFetcher(3);
  auto* notifier = new testing::RecordingNotifier;
  auto* controller = new screenshots::ScreenshotController(1, [](bool) -> asio::awaitable<void> { co_return; });
  auto* scenes = new SceneDetection;
  const testing::LogCapture log(spdlog::level::debug);
  run_daemon(*loop, *fetcher, {.notifier = *notifier, .scene_detector = scenes->detector, .screenshots = *controller});
  EXPECT_TRUE(log.contains("Image polling daemon: arnvx-polling"));
  ASSERT_TRUE(fetcher->wait_for(3));
  for (int i = 0; i < 500 && !log.contains("Image polling daemon stopped. | FatalError"); ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(log.contains("Image polling daemon stopped. | FatalError"));
}

}  // namespace
}  // namespace arenavox::app::daemon
