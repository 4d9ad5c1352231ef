#include "sim/scenario.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "domains/general.hpp"
#include "domains/hp.hpp"
#include "domains/moves.hpp"
#include "sim/icons.hpp"
#include "sim/screens.hpp"
#include "sim/text.hpp"

namespace arenavox::sim {

namespace {

using domains::Fraction;
using support::Frame;

// What the command screens show: the HP of both sides, lower after every turn.
struct Turn {
  double opponent_hp;  // the opponent's bar, as a fraction of the full gauge
  Fraction ally_hp;
};

constexpr std::array<Turn, 3> TURNS = {{{1.0, {187, 187}}, {0.62, {121, 187}}, {0.18, {46, 187}}}};

struct ScenarioMove {
  std::string_view name;
  Fraction pp;
};

constexpr std::array<ScenarioMove, 4> MOVES = {
    {{"じしん", {13, 16}}, {"ドラゴンクロー", {24, 24}}, {"ストーンエッジ", {4, 8}}, {"つるぎのまい", {0, 32}}}};

// The opponent's HP bar on the plate of battle_background: green for what is left.
void draw_opponent_hp_bar(Frame& frame, double ratio) {
  const cv::Rect bar(1400, 110, 440, 16);
  cv::rectangle(frame, bar, cv::Scalar(40, 40, 40), cv::FILLED);
  const int width = static_cast<int>(bar.width * ratio);
  if (width > 0) cv::rectangle(frame, cv::Rect(bar.x, bar.y, width, bar.height), cv::Scalar(60, 200, 60), cv::FILLED);
}

void draw_hp(Frame& frame, const Turn& turn, domains::HpScene scene, unsigned seed) {
  draw_opponent_hp_bar(frame, turn.opponent_hp);
  fill_panel(frame, ally_hp_rect(scene), {44, 38, 34}, seed);
  draw_ally_hp(frame, scene, turn.ally_hp);
}

Frame lobby(std::uint64_t seed) { return battle_background(seed); }

Frame team_preview(Screen screen, std::uint64_t seed, Offset offset) {
  Frame frame = draw_screen(screen, {.seed = seed, .offset = offset});
  draw_scenario_opponent_team(frame, seed);
  return frame;
}

Frame command(const Turn& turn, std::uint64_t seed, Offset offset) {
  Frame frame = draw_screen(Screen::COMMAND, {.seed = seed, .offset = offset});
  draw_hp(frame, turn, domains::HpScene::COMMAND, static_cast<unsigned>(seed));
  return frame;
}

// Move selection from the command screen, the cursor on the first move.
Frame move_selection(const Turn& turn, std::uint64_t seed, Offset offset) {
  Frame frame = draw_screen(Screen::MOVE, {.seed = seed, .offset = offset});
  draw_hp(frame, turn, domains::HpScene::MOVE, static_cast<unsigned>(seed));
  for (int index = 0; index < static_cast<int>(MOVES.size()); ++index) {
    const ScenarioMove& move = MOVES[static_cast<std::size_t>(index)];
    const bool selected = index == 0;
    const cv::Rect name = move_name_rect(domains::MoveScene::COMMAND, index);
    const cv::Rect pp = move_pp_rect(domains::MoveScene::COMMAND, index);
    const cv::Rect slot(name.x, name.y, name.width, pp.y + pp.height - name.y);
    fill_panel(frame, slot, selected ? HIGHLIGHT_FILL : cv::Scalar(62, 54, 50), static_cast<unsigned>(seed + index));
    draw_move_name(frame, domains::MoveScene::COMMAND, index, move.name, selected);
    draw_move_pp(frame, domains::MoveScene::COMMAND, index, move.pp);
  }
  return frame;
}

// The battle's animations between two command screens: nothing the program recognises.
Frame animation(const Turn& turn, std::uint64_t seed) {
  Frame frame = battle_background(seed);
  draw_opponent_hp_bar(frame, turn.opponent_hp);
  return frame;
}

std::vector<ScenarioStretch> stretches(ScenarioPace pace) {
  const bool full = pace == ScenarioPace::FULL;
  // A stretch's length in frames at either pace. A gap between two command phases must outlast
  // the scene hold (10 frames); the loop's end needs none, as selection follows a command phase.
  const auto frames = [full](int full_frames, int short_frames) { return full ? full_frames : short_frames; };
  using Stretch = ScenarioStretch;
  std::vector<Stretch> result{
      Stretch::of_still("lobby", frames(10, 2), [] { return lobby(101); }),
      Stretch::of_still("team preview", frames(40, 6), [] { return team_preview(Screen::SELECTION, 102, {}); }),
      Stretch::of_still("team preview, status view", frames(10, 2),
                        [] {
                          return team_preview(Screen::SELECTION_STATUS_01, 102, {1, -1});
                        }),
      Stretch::of_still("team preview", frames(10, 2),
                        [] {
                          return team_preview(Screen::SELECTION, 102, {-1, 1});
                        }),
      Stretch::of_still("selection complete", frames(20, 3),
                        [] {
                          return team_preview(Screen::SELECTION_COMPLETE, 102, {2, 0});
                        }),
      Stretch::of_still("battle starts", frames(20, 11), [] { return animation(TURNS[0], 103); }),
      Stretch::of_still("command, turn 1", frames(30, 3),
                        [] {
                          return command(TURNS[0], 103, {0, 1});
                        }),
      Stretch::of_still("move selection, turn 1", frames(25, 3),
                        [] {
                          return move_selection(TURNS[0], 103, {-1, 0});
                        }),
      Stretch::of_still("command, turn 1", frames(10, 2),
                        [] {
                          return command(TURNS[0], 103, {1, 1});
                        }),
      Stretch::of_still("turn 1", frames(30, 11), [] { return animation(TURNS[1], 104); }),
      Stretch::of_still("command, turn 2", frames(30, 3),
                        [] {
                          return command(TURNS[1], 104, {-2, -1});
                        }),
      Stretch::of_still("turn 2", frames(30, 3), [] { return animation(TURNS[2], 105); }),
  };
  if (full) {
    result.push_back(Stretch::of_still("command, turn 3", 30, [] { return command(TURNS[2], 105, {2, 2}); }));
    result.push_back(Stretch::of_still("turn 3", 20, [] { return animation(TURNS[2], 106); }));
  }
  return result;
}

}  // namespace

ScenarioStretch ScenarioStretch::of_still(std::string label, int frames, std::function<support::Frame()> draw) {
  return {.label = std::move(label),
          .frames = frames,
          .draw = [draw = std::move(draw)](int) { return draw(); },
          .still = true};
}

ScenarioStretch ScenarioStretch::of_moving(std::string label, int frames,
                                           std::function<support::Frame(int step)> draw) {
  return {.label = std::move(label), .frames = frames, .draw = std::move(draw), .still = false};
}

BattleScenario::BattleScenario(ScenarioPace pace) : stretches_(stretches(pace)) {
  for (const ScenarioStretch& stretch : stretches_) {
    frame_count_ += static_cast<std::size_t>(stretch.frames);
    ends_.push_back(frame_count_);
  }
  drawn_.resize(stretches_.size());
}

std::size_t BattleScenario::stretch_at(std::size_t index) const {
  const auto end = std::upper_bound(ends_.begin(), ends_.end(), index % frame_count_);
  return static_cast<std::size_t>(end - ends_.begin());
}

support::Frame BattleScenario::frame(std::size_t index) const {
  const std::size_t stretch = stretch_at(index);
  const ScenarioStretch& drawn = stretches_[stretch];
  if (!drawn.still) {
    const std::size_t start = ends_[stretch] - static_cast<std::size_t>(drawn.frames);
    return drawn.draw(static_cast<int>(index % frame_count_ - start));
  }
  const std::scoped_lock lock(mutex_);
  if (drawn_[stretch].empty()) drawn_[stretch] = drawn.draw(0);
  return drawn_[stretch];
}

const std::string& BattleScenario::label(std::size_t index) const { return stretches_[stretch_at(index)].label; }

void draw_scenario_opponent_team(support::Frame& frame, std::uint64_t seed) {
  static const std::vector<cv::Mat> icons = [] {
    std::vector<cv::Mat> drawn;
    for (const auto id : SCENARIO_OPPONENT_TEAM) drawn.push_back(pokemon_icon(id));
    return drawn;
  }();
  draw_opponent_icons(frame, icons, TEAM_PREVIEW_RATIOS[0], seed);
}

}  // namespace arenavox::sim
