#include "sim/scenario.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "domains/general.hpp"
#include "domains/hp.hpp"
#include "domains/moves.hpp"
#include "sim/icons.hpp"
#include "sim/messages.hpp"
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

// A message of the battle, in the battle log band or in the general message box.
struct ScenarioMessage {
  std::vector<MessageLine> lines;
  bool general = false;
};

MessageLine line(std::vector<TextRun> runs) { return {std::move(runs), ""}; }

// What the battle says, turn by turn: moves, their effect, stat changes, a Pokémon that faints
// and one sent out (two lines), and the player's surrender in the general message box.
const std::vector<ScenarioMessage> BATTLE_START_MESSAGES = {{{line({{"行け！"}, {"ガブリアス！"}})}}};
const std::vector<ScenarioMessage> TURN_1_MESSAGES = {
    {{line({{"ガブリアスの"}, {"つるぎのまい！", YELLOW_TEXT}})}},
    {{line({{"ガブリアスの"}, {"こうげきが"}, {"ぐーんと"}, {"上がった！"}})}},
    {{line({{"相手の"}, {"サーフゴーの"}, {"ゴールドラッシュ！", YELLOW_TEXT}})}},
    {{line({{"効果は"}, {"いまひとつの"}, {"ようだ…"}})}},
};
const std::vector<ScenarioMessage> TURN_2_MESSAGES = {
    {{line({{"ガブリアスの"}, {"じしん！", YELLOW_TEXT}})}},
    {{line({{"効果は"}, {"バツグンだ！"}})}},
    {{line({{"相手の"}, {"サーフゴーは"}, {"たおれた！"}})}},
    {{line({{"相手は"}, {"ドドゲザンを"}}), line({{"くりだした！"}})}},
};
const std::vector<ScenarioMessage> TURN_3_MESSAGES = {
    {{line({{"相手の"}, {"ドドゲザンの"}, {"ドゲザン！", YELLOW_TEXT}})}},
    {{line({{"ガブリアスは"}, {"たおれた！"}})}},
    {{line({{"降参が"}, {"選ばれました"}})}, true},
};

// A turn's messages over its scene, as one moving stretch of at least `at_least` frames: before
// each message, and after the last, `gap` frames of the battle's animation with bright scenery
// where the band stands; each message typed in at the game's pace and then left on screen for
// `stay` frames.
ScenarioStretch messages_stretch(std::string label, const Turn& turn, std::uint64_t seed,
                                 std::vector<ScenarioMessage> messages, int gap, int stay, int at_least) {
  struct Shown {
    int end;      // the step just past it
    int message;  // index into messages, or −1 for the scenery between them
  };
  std::vector<Shown> timeline;
  int steps = gap;
  timeline.push_back({steps, -1});
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const std::size_t characters = character_count(messages[i].lines);
    steps += static_cast<int>((characters + TYPED_CHARACTERS_PER_FRAME - 1) / TYPED_CHARACTERS_PER_FRAME) + stay;
    timeline.push_back({steps, static_cast<int>(i)});
    steps += gap;
    timeline.push_back({steps, -1});
  }
  steps = std::max(steps, at_least);
  timeline.back().end = steps;

  // Both backgrounds are drawn once, when first needed.
  struct Backgrounds {
    std::once_flag once;
    Frame scene;
    Frame scenery;
  };
  auto backgrounds = std::make_shared<Backgrounds>();
  auto draw = [turn, seed, messages = std::move(messages), timeline, backgrounds](int step) {
    std::call_once(backgrounds->once, [&] {
      backgrounds->scene = animation(turn, seed);
      backgrounds->scenery = backgrounds->scene.clone();
      draw_bright_scenery(backgrounds->scenery, seed);
    });
    const auto shown = std::ranges::upper_bound(timeline, step, {}, &Shown::end);
    int start = 0;
    if (shown != timeline.begin()) start = std::prev(shown)->end;
    if (shown == timeline.end() || shown->message < 0) return backgrounds->scenery;
    const ScenarioMessage& message = messages[static_cast<std::size_t>(shown->message)];
    Frame frame = backgrounds->scene.clone();
    const auto typed = typed_in(message.lines, static_cast<std::size_t>(step - start + 1) * TYPED_CHARACTERS_PER_FRAME);
    if (message.general) {
      draw_general_message_box(frame, typed, static_cast<unsigned>(seed));
    } else {
      draw_battle_message(frame, typed);
    }
    return frame;
  };
  return ScenarioStretch::of_moving(std::move(label), steps, std::move(draw));
}

std::vector<ScenarioStretch> stretches(ScenarioPace pace) {
  const bool full = pace == ScenarioPace::FULL;
  // A stretch's length in frames at either pace. A gap between two command phases must outlast
  // the scene hold (10 frames); the loop's end needs none, as selection follows a command phase.
  const auto frames = [full](int full_frames, int short_frames) { return full ? full_frames : short_frames; };
  using Stretch = ScenarioStretch;
  // Messages stay a while; between them the battle's animation goes on without one.
  const int gap = frames(5, 1);
  const int stay = frames(15, 3);
  const auto first = [](const std::vector<ScenarioMessage>& messages, std::size_t count) {
    return std::vector<ScenarioMessage>(messages.begin(), messages.begin() + static_cast<std::ptrdiff_t>(count));
  };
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
      messages_stretch("battle starts", TURNS[0], 103, full ? BATTLE_START_MESSAGES : first(BATTLE_START_MESSAGES, 0),
                       gap, stay, frames(20, 11)),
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
      messages_stretch("turn 1", TURNS[1], 104, full ? TURN_1_MESSAGES : first(TURN_1_MESSAGES, 2), gap, stay,
                       frames(30, 11)),
      Stretch::of_still("command, turn 2", frames(30, 3),
                        [] {
                          return command(TURNS[1], 104, {-2, -1});
                        }),
      messages_stretch("turn 2", TURNS[2], 105,
                       full ? TURN_2_MESSAGES : std::vector{TURN_2_MESSAGES[3], TURN_3_MESSAGES[2]}, gap, stay,
                       frames(30, 3)),
  };
  if (full) {
    result.push_back(Stretch::of_still("command, turn 3", 30, [] { return command(TURNS[2], 105, {2, 2}); }));
    result.push_back(messages_stretch("turn 3", TURNS[2], 106, TURN_3_MESSAGES, gap, stay, 20));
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
