/*
 * Feeds simulated screens to the scene controller and checks which change handlers run and which
 * scene comes back. Each frame goes through the detector, which remembers earlier frames. The
 * controller awaits the handler registered for a change, if there is one, and then gives the
 * scene. Results therefore depend on the order and number of frames, including those on which
 * nothing is recognised.
 */
#include "controllers/scenes.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include "sim/capture.hpp"
#include "sim/screens.hpp"
#include "support/async_test.hpp"
#include "support/log_capture.hpp"
#include "support/printers.hpp"
#include "support/recording_notifier.hpp"

namespace arenavox::controllers {
namespace {

using domains::Scene;
using domains::SceneMain;
using services::scenes::SceneChange;
using sim::Screen;
using support::Frame;

// The seed is fixed, so a screen is drawn the same way each time it is requested.
Frame captured(Screen screen) { return sim::capture(sim::draw_screen(screen, {.seed = 6})); }

// The detector is built on the recognizer and keeps state between frames, so the recognizer is
// declared first. Each test gets a new fixture and starts with no earlier scene.
class SceneControllerTest : public ::testing::Test {
 protected:
  // The handlers capture the fixture and return the notifier's awaitable, so a controller using
  // them may not outlive the fixture.
  SceneChangeHandlers notifier_handlers() {
    return {{SceneChange::SELECTION_START, [this] { return notifier.notify_selection_start(); }},
            {SceneChange::SELECTION_COMPLETE, [this] { return notifier.notify_selection_complete(); }},
            {SceneChange::COMMAND_START, [this] { return notifier.notify_command_start(); }}};
  }

  const services::images::SceneImageRecognizer recognizer{repository::images::ImageLoaderFactory().scene()};
  services::scenes::SceneDetector detector{recognizer};
  testing::RecordingNotifier notifier;
};

TEST_F(SceneControllerTest, RunsTheHandlerOfEachChangeOnceAndGivesTheScene) {
  SceneController controller(detector, {}, notifier_handlers());
  // The first battle frame has no earlier scene to fall back on and gives none. The later one
  // follows a completed selection and still gives SELECTION_COMPLETE, because a single
  // unrecognised frame does not end a scene. The move screen counts as part of the command phase,
  // so it triggers no further handler.
  const std::vector<Frame> frames = {captured(Screen::BATTLE),
                                     captured(Screen::SELECTION),
                                     captured(Screen::SELECTION),
                                     captured(Screen::SELECTION_STATUS_01),
                                     captured(Screen::SELECTION_COMPLETE),
                                     captured(Screen::BATTLE),
                                     captured(Screen::COMMAND),
                                     captured(Screen::MOVE)};
  std::vector<std::optional<SceneMain>> mains;
  // The coroutine reaches its captures through the lambda object, not through copies of its own.
  // Calling the lambda inside the full expression keeps that temporary alive until run_async has
  // finished.
  testing::run_async([&]() -> asio::awaitable<void> {
    for (const Frame& frame : frames) mains.push_back((co_await controller.handle_screenshot(frame)).main);
  }());
  EXPECT_THAT(notifier.calls, ::testing::ElementsAre("selection_start", "selection_complete", "command_start"));
  EXPECT_THAT(mains, ::testing::ElementsAre(std::nullopt, SceneMain::SELECTION, SceneMain::SELECTION,
                                            SceneMain::SELECTION, SceneMain::SELECTION_COMPLETE,
                                            SceneMain::SELECTION_COMPLETE, SceneMain::COMMAND, SceneMain::COMMAND));
}

TEST_F(SceneControllerTest, AnnouncesACommandPhaseAgainAfterTenEmptyFrames) {
  SceneController controller(detector, {}, notifier_handlers());
  const Frame command = captured(Screen::COMMAND), battle = captured(Screen::BATTLE);
  testing::run_async([&]() -> asio::awaitable<void> {
    co_await controller.handle_screenshot(command);
    // Nine is the longest gap that is still bridged. The command frame after it causes no
    // announcement, while the one after ten empty frames causes the second.
    for (int gap = 0; gap < 9; ++gap) co_await controller.handle_screenshot(battle);
    co_await controller.handle_screenshot(command);  // nine empty frames: still the same phase
    for (int gap = 0; gap < 10; ++gap) co_await controller.handle_screenshot(battle);
    co_await controller.handle_screenshot(command);
  }());
  EXPECT_THAT(notifier.calls, ::testing::ElementsAre("command_start", "command_start"));
}

TEST_F(SceneControllerTest, AwaitsTheHandlerBeforeGivingTheScene) {
  bool finished = false;
  SceneChangeHandlers handlers = {{SceneChange::COMMAND_START, [&]() -> asio::awaitable<void> {
                                     // The handler suspends before setting the flag. A controller
                                     // that merely started it and moved on would return while the
                                     // flag is still false.
                                     asio::steady_timer timer(co_await asio::this_coro::executor,
                                                              std::chrono::milliseconds(20));
                                     co_await timer.async_wait(asio::use_awaitable);
                                     finished = true;
                                   }}};
  SceneController controller(detector, {}, std::move(handlers));
  const Frame command = captured(Screen::COMMAND);
  const bool finished_before_return = testing::run_async([&]() -> asio::awaitable<bool> {
    co_await controller.handle_screenshot(command);
    // The flag is read inside the coroutine, directly after the controller returns. Reading it
    // after run_async could hide a handler that had finished late.
    co_return finished;
  }());
  EXPECT_TRUE(finished_before_return);
}

TEST_F(SceneControllerTest, IgnoresChangesWithoutAHandler) {
  // With no handlers registered, the start of the selection is still detected and the scene still
  // returned; the change just has nobody to tell.
  SceneController controller(detector);
  const Frame selection = captured(Screen::SELECTION);
  const Scene scene = testing::run_async(controller.handle_screenshot(selection));
  EXPECT_EQ(scene.main, SceneMain::SELECTION);
}

TEST_F(SceneControllerTest, LogsEachChangeOfSceneAtDebugLevel) {
  // Set to debug level before any frame is handled, since the expected line is logged at that
  // level.
  testing::LogCapture log(spdlog::level::debug);
  SceneController controller(detector);
  const Frame battle = captured(Screen::BATTLE), pokemon = captured(Screen::POKEMON);
  testing::run_async([&]() -> asio::awaitable<void> {
    co_await controller.handle_screenshot(battle);  // empty to empty: no line
    co_await controller.handle_screenshot(pokemon);
    co_await controller.handle_screenshot(pokemon);  // unchanged: no line
  }());
  // Three frames leave one line, for the only step at which the scene differs. The Pokémon screen
  // is logged as COMMAND with POKEMON stacked on it.
  EXPECT_THAT(log.lines(),
              ::testing::ElementsAre(
                  "[debug] Scene changed: Scene(main=None, stack=[]) -> Scene(main=COMMAND, stack=[POKEMON])"));
}

}  // namespace
}  // namespace arenavox::controllers
