/*
 * Feeds rendered screens through the pipeline one frame at a time and checks what is spoken, in
 * which order, and how far a frame travels. Each test wires in just the parts it needs; the
 * optional ones it leaves out add no steps. Two logs are compared with exact lists: the notifier's
 * calls as strings, and what an observer struct wrote down from the pipeline's callbacks.
 * run_async finishes one frame before the next begins, so the order in these logs is fixed. The
 * parts are declared before the pipeline that uses them and so outlive it.
 */
#include "app/pipeline.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "async_test.hpp"
#include "recording_notifier.hpp"
#include "repository/images.hpp"
#include "scripted_move_reader.hpp"
#include "services/terastal.hpp"
#include "sim/capture.hpp"
#include "sim/hp.hpp"
#include "sim/moves.hpp"
#include "sim/screens.hpp"
#include "sim/terastal.hpp"
#include "sim/text.hpp"

namespace arenavox::app {
namespace {

using domains::Scene;
using domains::SceneMain;
using services::scenes::SceneChange;
using testing::run_async;

// The first callback stores how many announcements had been recorded when it ran. The two
// selection changes add two and the command start a third, so "opponent:3" proves that the
// announcement came first; asking the controllers before speaking would give "opponent:2". The
// selection changes must not run the callbacks, or the order list would have more than two
// entries.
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

// Writes down the scene of every frame and the steps whose cost was reported.
struct SceneRecorder : PipelineObserver {
  std::vector<Scene> scenes;
  std::vector<std::string> steps;
  void on_scene(const Scene& scene) override { scenes.push_back(scene); }
  void on_step_cost(PipelineStep step, const StepCost& cost) override {
    steps.emplace_back(to_string(step));
    // Zero is allowed, since a step can be shorter than the clock can measure.
    EXPECT_GE(cost.wall.count(), 0);
    EXPECT_GE(cost.cpu.count(), 0);
  }
};

// The battle frame announces nothing, so the single selection_start belongs to the second frame.
// With just the screenshot and scene steps wired in, two frames give exactly four step entries.
TEST(Pipeline, ReportsEachFramesSceneAfterItsChangeWasSpoken) {
  using sim::Screen;
  const auto captured = [](Screen screen) { return sim::capture(sim::draw_screen(screen, {.seed = 5})); };
  const services::images::SceneImageRecognizer recognizer{repository::images::ImageLoaderFactory().scene()};
  services::scenes::SceneDetector detector{recognizer};
  screenshots::ScreenshotController screenshots(1, [](bool) -> asio::awaitable<void> { co_return; });
  testing::RecordingNotifier notifier;
  SceneRecorder recorder;
  Pipeline pipeline({.notifier = notifier, .screenshots = screenshots, .scene_detector = detector}, &recorder);

  run_async(pipeline.handle(captured(Screen::BATTLE)));
  run_async(pipeline.handle(captured(Screen::SELECTION)));
  EXPECT_EQ(notifier.calls, std::vector<std::string>{"selection_start"});
  ASSERT_EQ(recorder.scenes.size(), 2U);
  EXPECT_EQ(recorder.scenes[1].main, SceneMain::SELECTION);
  EXPECT_EQ(recorder.steps, (std::vector<std::string>{"screenshots", "scenes", "screenshots", "scenes"}));

  // Without an observer the pipeline runs the same.
  Pipeline unobserved({.notifier = notifier, .screenshots = screenshots, .scene_detector = detector});
  // This pipeline shares its detector and notifier with the first one, which has already announced
  // the selection. It is announced again, so the memory of the last scene is not carried over by
  // the shared parts.
  run_async(unobserved.handle(captured(Screen::SELECTION)));
  EXPECT_EQ(notifier.calls, (std::vector<std::string>{"selection_start", "selection_start"}));
}

// Writes down the HP readings of every frame.
struct HpRecorder : PipelineObserver {
  // Readings arrive here whether or not anything is spoken, which lets a test tell a value that
  // was read again from one that was spoken again.
  std::vector<services::images::OpponentHpMap> opponent;
  std::vector<services::ocr::AllyHpMap> ally;
  void on_opponent_hp(const services::images::OpponentHpMap& reading) override { opponent.push_back(reading); }
  void on_ally_hp(const services::ocr::AllyHpMap& reading) override { ally.push_back(reading); }
};

// The same picture is handled twice. Both frames are read, so each recorder list gets two entries,
// but the announcement and the two HPs are spoken once: the second frame neither starts a phase
// nor changes a value.
TEST(Pipeline, OnTheFrameThatStartsACommandPhaseBothHpsAreSpokenAfterTheAnnouncement) {
  using domains::HpScene;
  const services::images::SceneImageRecognizer recognizer{repository::images::ImageLoaderFactory().scene()};
  services::scenes::SceneDetector detector{recognizer};
  screenshots::ScreenshotController screenshots(1, [](bool) -> asio::awaitable<void> { co_return; });
  testing::RecordingNotifier notifier;
  // Both controllers speak through callbacks into the one notifier, which puts their calls in the
  // same list as the scene announcement and makes the order testable.
  auto opponent_hp = controllers::OpponentHpController::of(
      [&](std::optional<double> ratio) { return notifier.notify_opponent_hp(ratio); });
  // The player's HP goes through the real OCR reader, not a scripted one, so the digits drawn
  // below must be legible to it.
  auto ally_hp = controllers::AllyHpController::of(services::ocr::AllyHpReader::of_win_ocr(),
                                                   [&](auto hp) { return notifier.notify_ally_hp(hp); });
  HpRecorder recorder;
  Pipeline pipeline({.notifier = notifier,
                     .screenshots = screenshots,
                     .scene_detector = detector,
                     .opponent_hp = &opponent_hp,
                     .ally_hp = &ally_hp},
                    &recorder);

  support::Frame command = sim::draw_screen(sim::Screen::COMMAND, {.seed = 5});
  sim::draw_opponent_hp_gauge(command, HpScene::COMMAND, 0.57);
  // The panel is filled before the numbers are drawn, since it would cover them otherwise.
  sim::fill_panel(command, sim::ally_hp_rect(HpScene::COMMAND), {44, 38, 34}, 5);
  sim::draw_ally_hp(command, HpScene::COMMAND, {29, 100});
  run_async(pipeline.handle(sim::capture(command)));
  run_async(pipeline.handle(sim::capture(command)));
  // The bar is drawn at 0.57 but measured as 0.5683, and the measured value is the one expected
  // here and below. 0.57 is 0.0017 away from it and would miss the tolerance of 0.0001.
  EXPECT_EQ(notifier.calls, (std::vector<std::string>{"command_start", "opponent_hp(0.5683)", "ally_hp(29/100)"}));
  ASSERT_EQ(recorder.opponent.size(), 2U);
  EXPECT_NEAR(recorder.opponent[1].at(HpScene::COMMAND), 0.5683, 1e-4);
  EXPECT_EQ(recorder.ally, (std::vector<services::ocr::AllyHpMap>(2, {{HpScene::COMMAND, {29, 100}}})));
}

// Requests do not queue up: a thousand made before a frame give one repeat, and the second frame
// finds none left. The battle screen announces nothing itself, so the repeat is the only call.
TEST(Pipeline, ARepeatRequestSpeaksTheLastTextOnceWithTheNextFrame) {
  const services::images::SceneImageRecognizer recognizer{repository::images::ImageLoaderFactory().scene()};
  services::scenes::SceneDetector detector{recognizer};
  screenshots::ScreenshotController screenshots(1, [](bool) -> asio::awaitable<void> { co_return; });
  testing::RecordingNotifier notifier;
  notifications::SpeechHistory history;
  Pipeline pipeline(
      {.notifier = notifier, .screenshots = screenshots, .scene_detector = detector, .history = &history});
  const support::Frame frame = sim::capture(sim::draw_screen(sim::Screen::BATTLE, {.seed = 5}));

  // The text goes straight into the history, so the notifier's list is still empty when the repeat
  // is spoken.
  history.record("指示開始");
  for (int i = 0; i < 1000; ++i) history.request_repeat();
  run_async(pipeline.handle(frame));
  run_async(pipeline.handle(frame));
  EXPECT_EQ(notifier.calls, std::vector<std::string>{"repeat(指示開始)"});
}

// Writes down the steps of each frame and what the terastal detector saw.
struct TerastalRecorder : PipelineObserver {
  // Steps and observations share one list to show their order: an observation is reported before
  // the cost of the step that made it. With neither an omen nor scores, only the step's name is
  // left.
  std::vector<std::string> events;
  void on_step_cost(PipelineStep step, const StepCost&) override { events.emplace_back(to_string(step)); }
  void on_terastal(const services::terastal::TerastalObservation& observation) override {
    if (observation.omen) events.emplace_back("omen");
    if (observation.scores) events.emplace_back("scored");
  }
};

// From the first omen frame until the run ends, a frame goes no further than the terastal
// detector; the frame that completes the run speaks the type and then goes through the rest.
TEST(Pipeline, WhileATerastallisationIsFollowedTheFrameGoesNoFurther) {
  const services::images::SceneImageRecognizer recognizer{repository::images::ImageLoaderFactory().scene()};
  services::scenes::SceneDetector detector{recognizer};
  screenshots::ScreenshotController screenshots(1, [](bool) -> asio::awaitable<void> { co_return; });
  testing::RecordingNotifier notifier;
  services::terastal::TerastalDetector terastal = services::terastal::TerastalDetector::create();
  TerastalRecorder recorder;
  Pipeline pipeline(
      {.notifier = notifier, .screenshots = screenshots, .scene_detector = detector, .terastal = &terastal}, &recorder);
  const auto frames =
      sim::terastallisation_frames(sim::evaluation_shot(domains::TeraType::FIRE, 7), domains::TeraType::FIRE, 1, 2, 5);
  std::vector<std::vector<std::string>> per_frame;
  for (const support::Frame& frame : frames) {
    // Emptied before each frame, so that the copy taken afterwards holds that frame's events
    // alone.
    recorder.events.clear();
    run_async(pipeline.handle(frame));
    per_frame.push_back(recorder.events);
  }
  using Steps = std::vector<std::string>;
  const Steps all = {"screenshots", "terastal", "scenes"};
  const Steps omen = {"screenshots", "omen", "terastal"};
  const Steps scored = {"screenshots", "scored", "terastal"};
  // Eight frames: one before the run, two with an omen, four scored and one after. Frames two to
  // six have no scenes entry because they stop at the terastal step. The seventh completes the run
  // and goes on to scene detection; the eighth is handled like the first.
  EXPECT_EQ(per_frame,
            (std::vector<Steps>{
                all, omen, omen, scored, scored, scored, {"screenshots", "scored", "terastal", "scenes"}, all}));
  // Four scored frames give one spoken type, not one for each frame.
  EXPECT_EQ(notifier.calls, std::vector<std::string>{"tera_type(fire)"});
}

// Writes down the steps, the scenes and the moves read.
struct MoveRecorder : PipelineObserver {
  std::vector<std::string> events;
  void on_step_cost(PipelineStep step, const StepCost&) override { events.emplace_back(to_string(step)); }
  void on_scene(const Scene&) override { events.emplace_back("scene seen"); }
  void on_moves(const std::optional<domains::Moves>& reading) override {
    events.push_back(reading ? "moves read" : "no move screen");
  }
};

// The move step comes before scene detection: a request on the frame that changes the scene is
// spoken before the change, and a frame whose reading fails goes no further (the request stays).
TEST(Pipeline, ServesMoveRequestsBeforeSceneDetectionAndAFailedReadingEndsTheFrame) {
  const repository::images::ImageLoaderFactory loaders;
  const services::images::SceneImageRecognizer recognizer{loaders.scene()};
  services::scenes::SceneDetector detector{recognizer};
  screenshots::ScreenshotController screenshots(1, [](bool) -> asio::awaitable<void> { co_return; });
  testing::RecordingNotifier notifier;
  auto ocr = std::make_unique<testing::ScriptedMoveReader>();
  // The reference is taken before ownership moves into the reader. The object itself stays in
  // place on the heap, so the test can go on changing its behaviour for as long as the reader
  // lives.
  testing::ScriptedMoveReader& scripted = *ocr;
  scripted.names = {{0, "じしん"}};
  services::MoveReader reader(services::images::MoveImageRecognizer(loaders.move()), recognizer, std::move(ocr));
  controllers::MoveController moves(
      reader, [&](std::optional<domains::Moves> read) { return notifier.notify_moves(std::move(read)); },
      [&](std::optional<domains::Cursor<domains::Move>> cursor) { return notifier.notify_move_cursor(cursor); });
  MoveRecorder recorder;
  Pipeline pipeline({.notifier = notifier, .screenshots = screenshots, .scene_detector = detector, .moves = &moves},
                    &recorder);
  const support::Frame selection = sim::capture(sim::draw_screen(sim::Screen::SELECTION, {.seed = 5}));
  // The first slot alone holds a move and the cursor points at it, which matches the one name the
  // scripted reader knows, at index 0.
  const support::Frame move_screen = sim::capture(
      sim::draw_move_screen(domains::MoveScene::COMMAND, {sim::SlotMove{"じしん", {8, 16}, {}}, {}, {}, {}},
                            {.seed = 5, .offset = {}, .cursor = 0}));

  run_async(pipeline.handle(move_screen));  // nothing asked: nothing read
  // The request is served from the next frame, not from the move screen already handled. That next
  // frame is the selection screen, so the answer is moves(none), spoken before selection_start.
  moves.request_moves();
  run_async(pipeline.handle(selection));
  EXPECT_EQ(notifier.calls, (std::vector<std::string>{"command_start", "moves(none)", "selection_start"}));
  // The first four entries belong to the frame without a request: its move step still runs and is
  // timed, but no reading is reported.
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"screenshots", "moves", "scenes", "scene seen", "screenshots",
                                                       "moves", "no move screen", "scenes", "scene seen"}));

  recorder.events.clear();
  notifier.calls.clear();
  moves.request_cursor();
  scripted.failing_index = 0;
  // The exception leaves handle itself. The move step did not finish, so it has no cost entry, and
  // scene detection is not reached.
  EXPECT_THROW(run_async(pipeline.handle(move_screen)), std::runtime_error);
  EXPECT_EQ(recorder.events, std::vector<std::string>{"screenshots"});
  scripted.failing_index.reset();
  // No second cursor request is made: the one from before the failure is served now. The failed
  // frame never reached scene detection, so the last scene is still the selection and this frame
  // counts as a change.
  run_async(pipeline.handle(move_screen));
  // The move screen starts a command phase again: the cursor is spoken before that is.
  EXPECT_EQ(notifier.calls, (std::vector<std::string>{"cursor(0, じしん)", "command_start"}));
}

}  // namespace
}  // namespace arenavox::app
