#include "sim/scenario.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "domains/general.hpp"
#include "domains/hp.hpp"
#include "domains/moves.hpp"
#include "sim/hp.hpp"
#include "sim/icons.hpp"
#include "sim/messages.hpp"
#include "sim/moves.hpp"
#include "sim/screens.hpp"
#include "sim/terastal.hpp"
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

constexpr std::array<Turn, 3> TURNS = {{{1.0, {187, 187}}, {0.57, {121, 187}}, {0.18, {46, 187}}}};

// What both sides' HP do while moves are carried out, frame by frame of a stretch: the
// opponent's bar at the moves' place (shown from `opponent_shown_from` to just before
// `opponent_shown_until`), the player's numbers at theirs.
struct MoveHp {
  Turn from;
  std::vector<HpChange> opponent{};
  std::vector<HpChange> ally{};
  int opponent_shown_from = 0;
  int opponent_shown_until = std::numeric_limits<int>::max();
};

struct ScenarioMove {
  std::string_view name;
  Fraction pp;
  std::optional<domains::Effectiveness> effectiveness;  // against the opponent's Gholdengo
};

constexpr std::array<ScenarioMove, 4> MOVES = {{{"じしん", {13, 16}, domains::Effectiveness::SUPER_EFFECTIVE},
                                                {"ドラゴンクロー", {24, 24}, domains::Effectiveness::NOT_EFFECTIVE},
                                                {"ストーンエッジ", {4, 8}, domains::Effectiveness::NOT_EFFECTIVE},
                                                {"つるぎのまい", {0, 32}, std::nullopt}}};

void draw_hp(Frame& frame, const Turn& turn, domains::HpScene scene, unsigned seed) {
  draw_opponent_hp_gauge(frame, scene, turn.opponent_hp);
  fill_panel(frame, ally_hp_rect(scene), {44, 38, 34}, seed);
  draw_ally_hp(frame, scene, turn.ally_hp);
}

// The in-battle backdrop of `seed`, drawn once and copied for each frame of a moving stretch.
Frame background(std::uint64_t seed) {
  static std::mutex mutex;
  static std::map<std::uint64_t, Frame> drawn;
  const std::scoped_lock lock(mutex);
  Frame& frame = drawn[seed];
  if (frame.empty()) frame = battle_background(seed);
  return frame.clone();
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

// Move selection from the command screen, the cursor on slot `cursor`; the HP stay where the
// command screen shows them.
Frame move_selection(const Turn& turn, std::uint64_t seed, Offset offset, int cursor) {
  MoveSlots slots;
  for (std::size_t index = 0; index < MOVES.size(); ++index) {
    slots[index] = SlotMove{std::string(MOVES[index].name), MOVES[index].pp, MOVES[index].effectiveness};
  }
  Frame frame =
      draw_move_screen(domains::MoveScene::COMMAND, slots, {.seed = seed, .offset = offset, .cursor = cursor});
  draw_hp(frame, turn, domains::HpScene::COMMAND, static_cast<unsigned>(seed));
  return frame;
}

// Frame `step` of the battle's animations between two command screens: no screen element the
// scenes are told by, the HP of both sides at the moves' places as `hp` has them then.
Frame animation(std::uint64_t seed, const MoveHp& hp, int step) {
  Frame frame = background(seed);
  if (step >= hp.opponent_shown_from && step < hp.opponent_shown_until) {
    draw_opponent_hp_gauge(frame, domains::HpScene::MOVE, hp_at(hp.from.opponent_hp, hp.opponent, step));
  }
  const int max = hp.from.ally_hp.denominator;
  const int ally = static_cast<int>(std::lround(hp_at(hp.from.ally_hp.numerator, hp.ally, step)));
  fill_panel(frame, ally_hp_rect(domains::HpScene::MOVE), {44, 38, 34}, static_cast<unsigned>(seed));
  draw_ally_hp(frame, domains::HpScene::MOVE, {ally, max}, {1, 0});
  return frame;
}

// A message of the battle, in the battle log band or in the general message box.
struct ScenarioMessage {
  std::vector<MessageLine> lines;
  bool general = false;
};

MessageLine line(std::vector<TextRun> runs) { return {std::move(runs), ""}; }

// The terastallisation of turn 2: a shot that the shipped models were not built from.
constexpr TerastalShot SCENARIO_TERASTAL = {.background_seed = 104, .pokemon_seed = 445};

// What the battle says, turn by turn: moves, their effect, a stat change, a Pokémon that faints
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

// The messages of one stretch of the battle, one after another: before each message, and after
// the last, `gap` frames with bright scenery where the battle log band stands; each message
// typed in at the game's pace and then left on screen for `stay` frames. Without a gap the
// stretch shows no message and no scenery.
class MessageTimeline {
 public:
  MessageTimeline() = default;
  MessageTimeline(std::vector<ScenarioMessage> messages, int gap, int stay)
      : messages_(std::move(messages)), gap_(gap) {
    int step = gap;
    for (const ScenarioMessage& message : messages_) {
      const std::size_t characters = character_count(message.lines);
      const int typing = static_cast<int>((characters + TYPED_CHARACTERS_PER_FRAME - 1) / TYPED_CHARACTERS_PER_FRAME);
      starts_.push_back(step);
      step += typing + stay;
      ends_.push_back(step);
      step += gap;
    }
    frames_ = step;
  }

  // The frames it needs.
  int frames() const { return frames_; }

  // Draws what frame `step` of the stretch shows of it.
  void draw(Frame& frame, int step, std::uint64_t seed) const {
    if (gap_ == 0) return;
    for (std::size_t i = 0; i < messages_.size(); ++i) {
      if (step < starts_[i] || step >= ends_[i]) continue;
      const ScenarioMessage& message = messages_[i];
      const auto typed =
          typed_in(message.lines, static_cast<std::size_t>(step - starts_[i] + 1) * TYPED_CHARACTERS_PER_FRAME);
      if (message.general) {
        draw_general_message_box(frame, typed, static_cast<unsigned>(seed));
      } else {
        draw_battle_message(frame, typed);
      }
      return;
    }
    draw_bright_scenery(frame, seed);
  }

 private:
  std::vector<ScenarioMessage> messages_;
  int gap_ = 0;
  std::vector<int> starts_;
  std::vector<int> ends_;
  int frames_ = 0;
};

// At least `frames` frames, more when its messages need them.
ScenarioStretch animation_stretch(std::string label, int frames, std::uint64_t seed, MoveHp hp,
                                  MessageTimeline messages = {}) {
  const int length = std::max(frames, messages.frames());
  return ScenarioStretch::of_moving(std::move(label), length,
                                    [seed, hp = std::move(hp), messages = std::move(messages)](int step) {
                                      Frame frame = animation(seed, hp, step);
                                      messages.draw(frame, step, seed);
                                      return frame;
                                    });
}

std::vector<ScenarioStretch> stretches(ScenarioPace pace) {
  const bool full = pace == ScenarioPace::FULL;
  // A stretch's length in frames at either pace. A gap between two command phases must outlast
  // the scene hold (10 frames); the loop's end needs none, as selection follows a command phase.
  const auto frames = [full](int full_frames, int short_frames) { return full ? full_frames : short_frames; };
  using Stretch = ScenarioStretch;
  // Messages stay a while; between them the battle's animation goes on without one.
  const auto messages = [&frames](std::vector<ScenarioMessage> shown) {
    return MessageTimeline(std::move(shown), frames(5, 1), frames(15, 3));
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
      // Both sides are sent out: the opponent's bar comes and goes unchanged.
      animation_stretch("battle starts", frames(20, 11), 103,
                        {.from = TURNS[0], .opponent_shown_from = frames(4, 2), .opponent_shown_until = frames(14, 8)},
                        messages(full ? BATTLE_START_MESSAGES : std::vector<ScenarioMessage>{})),
      Stretch::of_still("command, turn 1", frames(30, 3),
                        [] {
                          return command(TURNS[0], 103, {0, 1});
                        }),
      // The cursor goes down the four moves, one after another.
      Stretch::of_moving("move selection, turn 1", frames(25, 3),
                         [length = frames(25, 3)](int step) {
                           return move_selection(TURNS[0], 103, {-1, 0}, step * 4 / length);
                         }),
      Stretch::of_still("command, turn 1", frames(10, 2),
                        [] {
                          return command(TURNS[0], 103, {1, 1});
                        }),
      // The player's move drains the opponent's bar; then the opponent's counts the player's
      // HP down.
      animation_stretch("turn 1", frames(30, 18), 104,
                        {.from = TURNS[0],
                         .opponent = {{frames(4, 2), frames(15, 8), TURNS[1].opponent_hp}},
                         .ally = {{frames(21, 11), frames(6, 5), TURNS[1].ally_hp.numerator}}},
                        messages(full ? TURN_1_MESSAGES : std::vector{TURN_1_MESSAGES[0], TURN_1_MESSAGES[1]})),
      Stretch::of_still("command, turn 2", frames(30, 3),
                        [] {
                          return command(TURNS[1], 104, {-2, -1});
                        }),
      // The player's Pokémon terastallises, to steel: a close-up, the omen's light, then the
      // crystal in the type's colours.
      Stretch::of_still("terastallisation", frames(5, 1), [] { return terastal_shot_frame(SCENARIO_TERASTAL); }),
      Stretch::of_moving("terastal omen", frames(12, 3),
                         [](int step) { return terastal_omen_frame(SCENARIO_TERASTAL, step); }),
      Stretch::of_moving("tera type: steel", frames(20, 5),
                         [](int step) { return tera_type_frame(SCENARIO_TERASTAL, SCENARIO_TERA_TYPE, step); }),
      // The opponent's move first, then the player's hits three times, each hit's drain
      // standing still for a moment.
      animation_stretch("turn 2", frames(34, 24), 105,
                        {.from = TURNS[1],
                         .opponent = {{frames(12, 8), frames(4, 3), 0.45},
                                      {frames(19, 13), frames(4, 3), 0.32},
                                      {frames(26, 18), frames(4, 3), TURNS[2].opponent_hp}},
                         .ally = {{frames(2, 1), frames(8, 5), TURNS[2].ally_hp.numerator}}},
                        messages(full ? TURN_2_MESSAGES : std::vector{TURN_2_MESSAGES[3], TURN_3_MESSAGES[2]})),
  };
  if (full) {
    result.push_back(Stretch::of_still("command, turn 3", 30, [] { return command(TURNS[2], 105, {2, 2}); }));
    // Poison takes a little of the opponent's HP, one bar column a frame.
    result.push_back(animation_stretch("turn 3", 30, 106, {.from = TURNS[2], .opponent = {{3, 17, 0.12}}},
                                       messages(TURN_3_MESSAGES)));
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
  // Drawn each time, in the look of the moment; a still stretch draws its frame only once.
  std::vector<cv::Mat> icons;
  for (const auto id : SCENARIO_OPPONENT_TEAM) icons.push_back(pokemon_icon(id));
  draw_opponent_icons(frame, icons, TEAM_PREVIEW_RATIOS[0], seed);
}

}  // namespace arenavox::sim
