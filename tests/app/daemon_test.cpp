/*
 * Runs the polling code at three levels, one cycle, the loop and the daemon's own thread, against
 * fetchers that decide the outcome of each fetch. The loop has no stop call in these tests: a
 * fetcher ends it by throwing FatalError when its script, its frames or its limit is used up, and
 * the tests then look at what was handled, spoken and logged. The loop tests replace the clock and
 * the pauses, so they take no real time between cycles. The last test crosses threads, so it waits
 * on a condition variable for the fetches and then watches the log for the end.
 */
#include "app/daemon.hpp"

#include <functional>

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
  // Has to stay above detector: members are initialised in declaration order, and detector is
  // built from this one.
  const services::images::SceneImageRecognizer recognizer{repository::images::ImageLoaderFactory().scene()};
  services::scenes::SceneDetector detector{recognizer};
};

// Gives what it is scripted to: 'f' a frame, 'x' a failure Result, 'F' FatalError; once the
// script is used up, FatalError.
class ScriptedFetcher : public screenshots::ScreenshotFetcher {
 public:
  explicit ScriptedFetcher(std::string script) : script_(std::move(script)) {}

  asio::awaitable<support::Result<screenshots::FetchedFrame>> fetch() override {
    // Past the end of the script the step is 'F', so a run ends instead of reading outside the
    // string. With "xff" the fourth call finds fetches_ at 3, the script's size.
    const char step = fetches_ < script_.size() ? script_[fetches_] : 'F';
    // Counted before the outcome is played, so failed and fatal fetches are included in fetches().
    ++fetches_;
    if (step == 'F') throw errors::FatalError();
    if (step == 'x')
      co_return support::Result<screenshots::FetchedFrame>{std::unexpect,
                                                           std::make_exception_ptr(std::runtime_error("no frame"))};
    // The number of the fetch becomes the pixel value, so a handler can tell which fetch its frame
    // came from: the second fetch gives a frame filled with 2.
    co_return frame(static_cast<int>(fetches_));
  }

  std::size_t fetches() const { return fetches_; }

 private:
  std::string script_;
  std::size_t fetches_ = 0;
};

// A frame handler that runs the callable it is given.
class CallingHandler : public FrameHandler {
 public:
  explicit CallingHandler(std::function<asio::awaitable<void>(support::Frame)> call) : call_(std::move(call)) {}
  // Not a coroutine itself. It passes on the awaitable of the callable, so whatever that throws
  // while running reaches the one who awaits handle.
  asio::awaitable<void> handle(screenshots::FetchedFrame frame) override { return call_(std::move(frame.frame)); }

 private:
  // Has to outlive the awaitables it returns, because a coroutine lambda reads its captures
  // through the closure stored here.
  std::function<asio::awaitable<void>(support::Frame)> call_;
};

// One script serves three cycles: fetch 1 fails, fetches 2 and 3 give frames. The fourth fetch,
// past the script's end, supplies the FatalError of the last expectation.
TEST(ScreenshotPolling, AFailedFetchSkipsTheCycleAndHandlerErrorsAreLoggedExceptFatalOnes) {
  ScriptedFetcher fetcher("xff");
  int step = 0;
  std::vector<int> handled;
  CallingHandler handler([&](support::Frame f) -> asio::awaitable<void> {
    handled.push_back(f.at<cv::Vec3b>(0, 0)[0]);
    // The frame is recorded before the throw, so the expected {2, 3} shows both that the failing
    // frame was handled and that the next cycle still handled its own.
    if (++step == 1) throw std::runtime_error("recogniser broke");
    co_return;
  });
  ScreenshotPolling polling(fetcher, handler);
  const testing::LogCapture log(spdlog::level::warn);
  run_async(polling());  // failure: nothing handled
  EXPECT_TRUE(handled.empty());
  run_async(polling());  // the handler fails: logged, the cycle ends normally
  run_async(polling());
  EXPECT_EQ(handled, (std::vector<int>{2, 3}));
  // The one line belongs to the handler's error; the failed fetch of the first cycle leaves
  // nothing in the log at this level.
  EXPECT_EQ(log.lines().size(), 1U);
  EXPECT_TRUE(log.contains("An error occurred while processing s screenshot. | recogniser broke"));

  // The co_return is not reached, but it makes the lambda a coroutine, so the error arises while
  // the handler is awaited.
  CallingHandler fatal_handler([](support::Frame) -> asio::awaitable<void> {
    throw errors::FatalError();
    co_return;
  });
  ScreenshotPolling fatal(fetcher, fatal_handler);
  // Gives one good frame, so the first FatalError below can only come from the handler, while the
  // shared fetcher above is already past its script.
  ScriptedFetcher one("f");
  ScreenshotPolling fatal_in_handler(one, fatal_handler);
  EXPECT_THROW(run_async(fatal_in_handler()), errors::FatalError);
  EXPECT_THROW(run_async(fatal()), errors::FatalError);  // from the fetcher
}

// The clock stands still and pauses end at once, so the loop runs its cycles back to back and a
// test does not depend on the machine's speed.
scheduling::Schedule no_waiting() {
  return {.now = [] { return scheduling::Clock::time_point{}; },
          .pause = [](scheduling::Clock::duration) -> asio::awaitable<void> { co_return; }};
}

TEST(PollScreenshots, PollsUntilFatalSkippingFailedFetches) {
  ScriptedFetcher fetcher("fxff");
  testing::RecordingNotifier notifier;
  SceneDetection scenes;
  auto controller =
      std::make_unique<screenshots::ScreenshotController>(1, [](bool) -> asio::awaitable<void> { co_return; });
  const testing::LogCapture log(spdlog::level::warn);
  EXPECT_THROW(run_async(poll_screenshots(
                   fetcher, {.notifier = notifier, .screenshots = *controller, .scene_detector = scenes.detector},
                   no_waiting())),
               errors::FatalError);
  // Four scripted steps and the FatalError after them. A loop that stopped at the failed second
  // fetch would give 2.
  EXPECT_EQ(fetcher.fetches(), 5U);
  // Flat frames hold no recognisable screen, so there is no scene change to speak.
  EXPECT_TRUE(notifier.calls.empty());
  EXPECT_TRUE(log.lines().empty());
}

// Gives each of its frames once, then FatalError.
class FramesFetcher : public screenshots::ScreenshotFetcher {
 public:
  explicit FramesFetcher(std::vector<support::Frame> frames) : frames_(std::move(frames)) {}

  asio::awaitable<support::Result<screenshots::FetchedFrame>> fetch() override {
    // Thrown and not returned as a failure Result, since a failure would only skip the cycle and
    // the loop would go on asking.
    if (next_ == frames_.size()) throw errors::FatalError();
    co_return frames_[next_++];
  }

 private:
  std::vector<support::Frame> frames_;
  std::size_t next_ = 0;
};

// Eight frames give three calls: the repeated selection and command frames are announced once
// each, and the battle frames before, between and after add nothing.
TEST(PollScreenshots, RunsThePolledFramesThroughThePipelineWhichSpeaksTheirSceneChanges) {
  using sim::Screen;
  const auto captured = [](Screen screen) { return sim::capture(sim::draw_screen(screen, {.seed = 3})); };
  const support::Frame battle = captured(Screen::BATTLE), selection = captured(Screen::SELECTION),
                       complete = captured(Screen::SELECTION_COMPLETE), command = captured(Screen::COMMAND);
  FramesFetcher fetcher({battle, selection, selection, complete, battle, battle, command, command});
  testing::RecordingNotifier notifier;
  SceneDetection scenes;
  screenshots::ScreenshotController controller(1, [](bool) -> asio::awaitable<void> { co_return; });
  EXPECT_THROW(
      run_async(poll_screenshots(
          fetcher, {.notifier = notifier, .screenshots = controller, .scene_detector = scenes.detector}, no_waiting())),
      errors::FatalError);
  EXPECT_EQ(notifier.calls, (std::vector<std::string>{"selection_start", "selection_complete", "command_start"}));
}

// The fetcher of the daemon's thread: counts fetches and ends polling after `limit` of them.
class CountingFetcher : public screenshots::ScreenshotFetcher {
 public:
  explicit CountingFetcher(int limit) : limit_(limit) {}

  asio::awaitable<support::Result<screenshots::FetchedFrame>> fetch() override {
    const int count = ++fetches_;
    {
      // The count has already been raised outside the lock. Taking the lock before notifying still
      // matters: a waiter that has just read the old count holds it until it sleeps, so the
      // wake-up cannot fall in between and be lost.
      const std::lock_guard lock(mutex_);
      changed_.notify_all();
    }
    // The last fetch is counted and signalled before it throws. With a limit of 3, wait_for(3)
    // therefore succeeds although the third fetch gives no frame.
    if (count >= limit_) throw errors::FatalError();
    co_return frame(count);
  }

  bool wait_for(int fetches) {
    std::unique_lock lock(mutex_);
    // Returns false after ten seconds, so a polling thread that is stuck fails the test instead of
    // hanging it.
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
  run_daemon(*loop, *fetcher, {.notifier = *notifier, .screenshots = *controller, .scene_detector = scenes->detector});
  // Checked without waiting, so this line has to be logged by the time run_daemon returns.
  EXPECT_TRUE(log.contains("Image polling daemon: arnvx-polling"));
  ASSERT_TRUE(fetcher->wait_for(3));
  // The third fetch wakes the test before the thread has dealt with the FatalError, so the closing
  // log line may come later. 500 rounds of 10 ms allow it about five seconds.
  for (int i = 0; i < 500 && !log.contains("Image polling daemon stopped. | FatalError"); ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(log.contains("Image polling daemon stopped. | FatalError"));
}

}  // namespace
}  // namespace arenavox::app::daemon
