/*
 * Checks the path from a captured frame to scene events. SceneDetector classifies a frame and
 * holds the last recognised scene over a limited run of empty ones, so its answers depend on the
 * frames before. The two later detectors take scenes instead of frames: one reports changes of the
 * main scene, the other the moment the opponent's team can first be seen in a selection phase.
 * They too carry state from call to call, so the step tables are sequences whose order matters.
 */
#include "services/scenes.hpp"

#include <map>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "sim/capture.hpp"
#include "sim/screens.hpp"
#include "support/printers.hpp"

namespace arenavox::services::scenes {
namespace {

using domains::Scene;
using domains::SceneMain;
using domains::SceneStacked;
using sim::Screen;
using support::Frame;

// A scene with no main part and nothing stacked, which is what the detector reports before it has
// recognised anything and after a hold runs out.
const Scene EMPTY{};
const Scene SELECTION{SceneMain::SELECTION, {}};
const Scene SELECTION_STATUS{SceneMain::SELECTION, {SceneStacked::STATUS}};
const Scene SELECTION_COMPLETE{SceneMain::SELECTION_COMPLETE, {}};
const Scene COMMAND{SceneMain::COMMAND, {}};
const Scene COMMAND_MOVE{SceneMain::COMMAND, {SceneStacked::MOVE}};
const Scene COMMAND_POKEMON{SceneMain::COMMAND, {SceneStacked::POKEMON}};
// The status view opened in a command phase stacks on POKEMON, whereas in SELECTION_STATUS it
// stands alone.
const Scene COMMAND_STATUS{SceneMain::COMMAND, {SceneStacked::POKEMON, SceneStacked::STATUS}};
const Scene COMMAND_CANCELING{SceneMain::COMMAND, {SceneStacked::CANCELING}};
const Scene COMMAND_OPPONENT_TEAM{SceneMain::COMMAND, {SceneStacked::OPPONENT_TEAM}};

// Captured frames of the simulated screens, drawn once for all tests.
class SceneFrames : public ::testing::Test {
 protected:
  // Draws a screen on first request and returns the cached frame afterwards. Tests keep pointers
  // to several frames at once while more are being added; std::map leaves its elements in place on
  // insertion, and a container that moves them would break those pointers.
  static const Frame& frame(Screen screen) {
    static std::map<Screen, Frame> frames;
    auto [entry, added] = frames.try_emplace(screen);
    if (added)
      entry->second = sim::capture(sim::draw_screen(screen, {.seed = 4, .offset = {1, -2}}), {.noise_sigma = 2.0});
    return entry->second;
  }

  // The selection screen with its timer but neither the completion button nor the status view.
  static const Frame& timer_only() {
    static const Frame frame = [] {
      Frame drawn = sim::selection_background(4);
      sim::draw_selection_timer(drawn);
      return sim::capture(drawn);
    }();
    return frame;
  }

  // Feeds the frames in order through one detector, so a scene held from one frame can shape the
  // answer for the next.
  std::vector<Scene> detect_all(SceneDetector& detector, const std::vector<const Frame*>& frames) {
    std::vector<Scene> scenes;
    for (const Frame* each : frames) scenes.push_back(detector.detect(*each));
    return scenes;
  }

  // Not static: GoogleTest builds a new fixture for each test, so the recogniser is built anew
  // too. It outlives the detectors, which are local to the test bodies.
  const images::SceneImageRecognizer recognizer{repository::images::ImageLoaderFactory().scene()};
};

TEST_F(SceneFrames, ClassifyEachScreenOnItsOwn) {
  const std::pair<Screen, Scene> cases[] = {
      {Screen::BATTLE, EMPTY},
      {Screen::SELECTION, SELECTION},
      {Screen::SELECTION_STATUS_02, SELECTION_STATUS},
      {Screen::SELECTION_COMPLETE, SELECTION_COMPLETE},
      {Screen::COMMAND, COMMAND},
      {Screen::MOVE, COMMAND_MOVE},
      {Screen::POKEMON, COMMAND_POKEMON},
      {Screen::STATUS_03, COMMAND_STATUS},
      {Screen::CANCELING_YES, COMMAND_CANCELING},
      {Screen::CANCELING_NO, COMMAND_CANCELING},
      // A lone B icon means nothing outside a command phase.
      {Screen::POKEMON_DETAILS, EMPTY},
      {Screen::OPPONENT_TEAM, EMPTY},
  };
  for (const auto& [screen, expected] : cases) {
    // A fresh detector per screen, so that no held scene can fill in for a frame that was not
    // recognised.
    SceneDetector detector(recognizer);
    EXPECT_EQ(detector.detect(frame(screen)), expected) << sim::name(screen);
  }
  SceneDetector detector(recognizer);
  EXPECT_EQ(detector.detect(timer_only()), EMPTY) << "the timer alone goes on to the later rules";
}

TEST_F(SceneFrames, HoldTheLastSceneThroughNineEmptyFramesAndDropItOnTheTenth) {
  SceneDetector detector(recognizer);
  EXPECT_EQ(detector.current(), EMPTY);
  EXPECT_EQ(detector.detect(frame(Screen::POKEMON)), COMMAND_POKEMON);
  // The first recognised frame is followed by nine empty ones that still give COMMAND_POKEMON; the
  // tenth, after the loop, gives EMPTY.
  for (int gap = 1; gap <= 9; ++gap) {
    EXPECT_EQ(detector.detect(frame(Screen::BATTLE)), COMMAND_POKEMON) << "gap frame " << gap << " keeps the stack too";
  }
  EXPECT_EQ(detector.detect(frame(Screen::BATTLE)), EMPTY);
  EXPECT_EQ(detector.current(), EMPTY);
  EXPECT_EQ(detector.detect(frame(Screen::COMMAND)), COMMAND);
}

TEST_F(SceneFrames, ARecognisedSceneReplacesTheHeldOneAtOnce) {
  SceneDetector detector(recognizer);
  // The empty BATTLE frame is bridged by the held SELECTION, but a recognised frame takes over
  // without waiting for the hold to run out.
  const auto scenes = detect_all(detector, {&frame(Screen::SELECTION), &frame(Screen::BATTLE),
                                            &frame(Screen::SELECTION_COMPLETE), &frame(Screen::MOVE)});
  EXPECT_EQ(scenes, (std::vector<Scene>{SELECTION, SELECTION, SELECTION_COMPLETE, COMMAND_MOVE}));
}

TEST_F(SceneFrames, ALoneBIconCountsOnlyWhileACommandPhaseIsHeld) {
  SceneDetector detector(recognizer);
  // The BATTLE frame in between shows that a command phase merely held, not seen on the previous
  // frame, is enough to give the B icon its meaning.
  const auto scenes = detect_all(detector, {&frame(Screen::COMMAND), &frame(Screen::BATTLE),
                                            &frame(Screen::POKEMON_DETAILS), &frame(Screen::OPPONENT_TEAM)});
  EXPECT_EQ(scenes, (std::vector<Scene>{COMMAND, COMMAND, COMMAND_POKEMON, COMMAND_OPPONENT_TEAM}));
  // Ten empty frames use up the hold. The same two screens that counted above now give EMPTY.
  for (int gap = 0; gap < 10; ++gap) detector.detect(frame(Screen::BATTLE));
  EXPECT_EQ(detector.detect(frame(Screen::POKEMON_DETAILS)), EMPTY);
  EXPECT_EQ(detector.detect(frame(Screen::OPPONENT_TEAM)), EMPTY);

  // What counts is that the held scene is a command phase: with a selection held, the icon adds
  // nothing to the stack.
  SceneDetector in_selection(recognizer);
  in_selection.detect(frame(Screen::SELECTION));
  EXPECT_EQ(in_selection.detect(frame(Screen::OPPONENT_TEAM)), SELECTION) << "classified empty, selection held";
}

TEST_F(SceneFrames, TheHoldFollowsItsCapacity) {
  // The capacity counts the empty frame that drops the scene, so 2 bridges one empty frame and
  // gives up on the second.
  SceneDetector detector(recognizer, 2);
  EXPECT_EQ(detector.detect(frame(Screen::COMMAND)), COMMAND);
  EXPECT_EQ(detector.detect(frame(Screen::BATTLE)), COMMAND);
  EXPECT_EQ(detector.detect(frame(Screen::BATTLE)), EMPTY);
}

TEST(SceneChangeDetector, ReportsOnlyChangesOfTheMainScene) {
  struct Step {
    Scene scene;
    std::optional<SceneChange> change;
  };
  // Rows that change just the stack, such as COMMAND to COMMAND_MOVE, report nothing. EMPTY
  // reports nothing itself but is remembered: COMMAND_POKEMON, EMPTY, COMMAND gives COMMAND_START
  // twice. No order of phases is imposed, so SELECTION_COMPLETE is reported even straight after a
  // command phase.
  const Step steps[] = {
      {EMPTY, std::nullopt},
      {SELECTION, SceneChange::SELECTION_START},
      {SELECTION_STATUS, std::nullopt},
      {SELECTION, std::nullopt},
      {SELECTION_COMPLETE, SceneChange::SELECTION_COMPLETE},
      {SELECTION, SceneChange::SELECTION_START},
      {COMMAND, SceneChange::COMMAND_START},
      {COMMAND_MOVE, std::nullopt},
      {SELECTION_COMPLETE, SceneChange::SELECTION_COMPLETE},
      {COMMAND_POKEMON, SceneChange::COMMAND_START},
      {EMPTY, std::nullopt},
      {COMMAND, SceneChange::COMMAND_START},
      {SELECTION, SceneChange::SELECTION_START},
      {EMPTY, std::nullopt},
      {SELECTION_COMPLETE, SceneChange::SELECTION_COMPLETE},
  };
  SceneChangeDetector detector;
  int index = 0;
  for (const auto& [scene, change] : steps) {
    EXPECT_EQ(detector.detect(scene), change) << "step " << index++ << ": " << domains::to_string(scene);
  }
}

TEST(OpponentTeamTransitionDetector, FiresOncePerStayInTheSelectionPhase) {
  struct Step {
    Scene scene;
    bool fires;
  };
  // A status view neither fires nor uses up the stay, so the SELECTION after it still fires.
  // SELECTION_COMPLETE belongs to the same stay and stays silent after that, yet fires when it is
  // the first selection scene seen. COMMAND or EMPTY ends the stay and arms the detector again.
  const Step steps[] = {
      {EMPTY, false},
      {SELECTION_STATUS, false},  // the team is hidden behind the status view
      {SELECTION, true},
      {SELECTION_STATUS, false},
      {SELECTION, false},
      {SELECTION_COMPLETE, false},
      {COMMAND, false},  // leaves the selection phase
      {SELECTION_COMPLETE, true},
      {EMPTY, false},
      {SELECTION, true},
  };
  OpponentTeamTransitionDetector detector;
  int index = 0;
  for (const auto& [scene, fires] : steps) {
    EXPECT_EQ(detector.detect(scene), fires) << "step " << index++ << ": " << domains::to_string(scene);
  }
}

}  // namespace
}  // namespace arenavox::services::scenes
