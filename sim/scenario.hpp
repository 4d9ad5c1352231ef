#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "domains/terastal.hpp"
#include "support/frame.hpp"

namespace arenavox::sim {

// How long each stretch of the scripted battle lasts. FULL suits someone watching and pressing
// keys (a loop of 55.7 s at ten frames a second); SHORT keeps every stretch just long enough for
// the program to tell the screens apart and an HP change to settle (a loop of 8.8 s), for tests.
enum class ScenarioPace : std::uint8_t { FULL, SHORT };

// The opponent's six at team preview, by image id, top to bottom.
inline constexpr std::array<std::string_view, 6> SCENARIO_OPPONENT_TEAM = {"0445-00", "0987-00", "1000-00",
                                                                           "0983-00", "0149-00", "0006-00"};

// The tera type the player's Pokémon takes in turn 2.
inline constexpr domains::TeraType SCENARIO_TERA_TYPE = domains::TeraType::STEEL;

// One stretch of the battle: `frames` frames of one screen. A still stretch shows one frame
// throughout; a moving one (a bar draining, a message typing in) is drawn frame by frame.
struct ScenarioStretch {
  std::string label;  // what it shows, for whoever reads a trace
  int frames = 1;
  // Draws frame `step` (0 … frames − 1) of the stretch; a still stretch is drawn once, at 0.
  std::function<support::Frame(int step)> draw;
  bool still = true;

  static ScenarioStretch of_still(std::string label, int frames, std::function<support::Frame()> draw);
  static ScenarioStretch of_moving(std::string label, int frames, std::function<support::Frame(int step)> draw);
};

// A scripted online battle as the game shows it, frame by frame: the lobby, team preview with
// the opponent's six (a look at the status view in between), selection complete, then command
// phases with the HP lower each time and the battle's animations between them (long enough
// for the program's 10-frame scene hold to run out), a look at the move selection screen, its
// cursor going down the four moves, and, before the moves of turn 2, the player's Pokémon
// terastallising (the omen, then the tera type's colours). During the
// animations the HP change as the game shows it: a bar that comes and goes unchanged, a bar
// that drains after a move, a move that hits three times, the player's numbers counting down
// and (at the FULL pace) a slow drain of one bar column a frame. Meanwhile the battle's messages
// type in, in the battle log band or the general message box, and stay a while; between them
// bright scenery stands where the band would. It loops.
// A still stretch is drawn once, when first asked for, and the same frame is given for all of
// it; a moving stretch is drawn for each frame asked for. Every member may be called from any
// thread.
class BattleScenario {
 public:
  explicit BattleScenario(ScenarioPace pace = ScenarioPace::FULL);

  // Frames in one loop.
  std::size_t frame_count() const { return frame_count_; }
  // The frame at `index` of the endless sequence (the scenario loops). Callers must not
  // modify it: it is shared.
  support::Frame frame(std::size_t index) const;
  const std::string& label(std::size_t index) const;

 private:
  std::size_t stretch_at(std::size_t index) const;

  std::vector<ScenarioStretch> stretches_;
  std::vector<std::size_t> ends_;  // the index just past each stretch
  std::size_t frame_count_ = 0;
  mutable std::mutex mutex_;
  mutable std::vector<support::Frame> drawn_;  // of the still stretches
};

// Draws the opponent's six icons into the opponent's column of a team-preview frame.
void draw_scenario_opponent_team(support::Frame& frame, std::uint64_t seed);

}  // namespace arenavox::sim
