/*
 * Turns what was read from the game into Japanese sentences and passes each one to the delivery
 * that a derived class supplies. A notification goes from a TextNotifier method to its SpokenTexts
 * counterpart, which builds the string, then through say to speak, and into the history once speak
 * reports success. A missing reading still yields a sentence to speak, whereas an empty optional
 * from log or tera_type means the settings silence that notification. A repeat skips SpokenTexts,
 * since its text is already built.
 */
#include "app/notifications/texts.hpp"

#include <array>
#include <cmath>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <spdlog/spdlog.h>

namespace arenavox::app::notifications {

using domains::Effectiveness;
using domains::TeraType;
using domains::Type;

namespace {

constexpr std::string_view NOT_RECOGNIZED = "認識不可";

// Indexed by the enumerations' order (their first member is 1).
constexpr std::array<std::string_view, 19> TYPE_MAP = {
    "ノーマル", "ほのお", "みず", "でんき",   "くさ",     "こおり", "かくとう", "どく",       "じめん", "ひこう",
    "エスパー", "むし",   "いわ", "ゴースト", "ドラゴン", "あく",   "はがね",   "フェアリー", "不明",
};
// Differs from TYPE_MAP only in the last word: value 19 is "ステラ" here and "不明" there, so the two
// tables are not interchangeable.
constexpr std::array<std::string_view, 19> TERA_TYPE_MAP = {
    "ノーマル", "ほのお", "みず", "でんき",   "くさ",     "こおり", "かくとう", "どく",       "じめん", "ひこう",
    "エスパー", "むし",   "いわ", "ゴースト", "ドラゴン", "あく",   "はがね",   "フェアリー", "ステラ",
};
constexpr std::array<std::string_view, 4> EFFECTIVENESS_MAP = {"抜群", "普通", "いまひとつ", "無効"};

// A value of 0 wraps to a huge index, and at() then throws std::out_of_range instead of reading
// outside the table. The same happens to an enumerator added without a word in its table.
std::string_view word_of(Type type) { return TYPE_MAP.at(static_cast<std::size_t>(type) - 1); }
std::string_view word_of(TeraType type) { return TERA_TYPE_MAP.at(static_cast<std::size_t>(type) - 1); }
std::string_view word_of(Effectiveness effectiveness) {
  return EFFECTIVENESS_MAP.at(static_cast<std::size_t>(effectiveness) - 1);
}

// floor(value × 100) in double precision, as spoken: 0.57 gives 56 and 0.29 gives 28.
long long floor_percentage(double value) { return static_cast<long long>(std::floor(value * 100.0)); }

// The types within a typeset are joined directly and the alternative typesets with "または": for a
// name X with みず, or みず and ひこう, the entry is "X、みずまたはみずひこう".
std::string opponent_entry_text(const std::optional<domains::Pokemon>& pokemon, bool with_types) {
  if (!pokemon) return std::string(NOT_RECOGNIZED);
  if (!with_types) return pokemon->name;
  std::vector<std::string> typesets;
  for (const auto& typeset : pokemon->typesets) {
    std::string words(word_of(typeset.first));
    if (typeset.second) words += word_of(*typeset.second);
    typesets.push_back(std::move(words));
  }
  return fmt::format("{}、{}", pokemon->name, fmt::join(typesets, "または"));
}

// Serves only the debug line of a silenced notification, so it uses to_string and scores rather
// than the spoken words.
std::string describe(const std::optional<domains::TeraTypeDetectionSummary>& summary) {
  if (!summary) return "none";
  std::vector<std::string> possible;
  for (const auto& detection : summary->possible) {
    possible.push_back(fmt::format("{} {:.4f}", domains::to_string(detection.type), detection.color_score));
  }
  return fmt::format("primary={} {:.4f}, possible=[{}]", domains::to_string(summary->primary.type),
                     summary->primary.color_score, fmt::join(possible, ", "));
}

}  // namespace

// The zero denominator is ruled out before the division below. A numerator of 0 is spoken as "ゼロ"
// in every format, so the percentage is left out even when the format asks for it.
std::string AllyHpRepresentor::convert(const std::optional<domains::Fraction>& hp) const {
  if (!hp || hp->denominator == 0) return "味方エイチピーが読み込めていません";
  if (hp->numerator == 0) return "味方エイチピー、ゼロ";
  if (format_ == settings::AllyHpFormat::NUMERATOR) return fmt::format("味方エイチピー、{}", hp->numerator);
  // With 1 of 200 HP the ratio is 0.005, which floors to 0: RATIO says "0%" although HP remains,
  // while the combined format says "1、0%".
  const auto ratio = static_cast<double>(hp->numerator) / static_cast<double>(hp->denominator);
  const long long percentage = floor_percentage(ratio);
  if (format_ == settings::AllyHpFormat::RATIO) return fmt::format("味方エイチピー、{}%", percentage);
  return fmt::format("味方エイチピー、{}、{}%", hp->numerator, percentage);
}

// An absent part is dropped together with its separator: name X, no effectiveness and 5 PP left
// give "X、5". A move with none of the three gives an empty string, not "認識不可".
std::string to_move_message(const std::optional<domains::Move>& move) {
  if (!move) return std::string(NOT_RECOGNIZED);
  std::vector<std::string> parts;
  if (!move->name.empty()) parts.push_back(move->name);
  if (move->effectiveness) parts.emplace_back(word_of(*move->effectiveness));
  if (move->pp) parts.push_back(std::to_string(move->pp->numerator));
  return fmt::format("{}", fmt::join(parts, "、"));
}

std::string SpokenTexts::selection_start() const { return "選出開始"; }

std::string SpokenTexts::selection_complete() const { return "選出終了"; }

std::string SpokenTexts::command_start() const { return "指示開始"; }

// An unrecognized member keeps its place as "認識不可", so the order heard matches the slots. Only a
// team without any slots gets the failure sentence.
std::string SpokenTexts::opponent_team(const Team& team, bool with_types) const {
  if (team.empty()) return "対戦相手が読み込めていません";
  std::vector<std::string> entries;
  for (const auto& pokemon : team) entries.push_back(opponent_entry_text(pokemon, with_types));
  return fmt::format("相手チーム。{}", fmt::join(entries, "。"));
}

// Unlike the ally's HP, a ratio of 0 is spoken as "0%". The finite check also guards the cast in
// floor_percentage, which is undefined for NaN or infinity.
std::string SpokenTexts::opponent_hp(std::optional<double> ratio) const {
  // A ratio that is not a number cannot be spoken as one.
  if (!ratio || !std::isfinite(*ratio)) return "相手エイチピーが読み込めていません";
  return fmt::format("相手エイチピー、{}%", floor_percentage(*ratio));
}

std::string SpokenTexts::ally_hp(const std::optional<domains::Fraction>& hp) const {
  return ally_hp_representor_.convert(hp);
}

// Absent means silenced by the settings; a log without lines gives an empty string instead, which
// the caller still hands to speak.
std::optional<std::string> SpokenTexts::log(const domains::Log& log) const {
  if (!notifies_log_) return std::nullopt;
  return fmt::format("{}", fmt::join(log.lines, "、"));
}

std::string SpokenTexts::moves(const std::optional<domains::Moves>& moves) const {
  if (!moves) return "技が読み込めませんでした";
  std::vector<std::string> texts;
  for (const auto& move : moves->items()) texts.push_back(to_move_message(move));
  return fmt::format("技。{}", fmt::join(texts, "。"));
}

std::string SpokenTexts::move_cursor(const std::optional<domains::Cursor<domains::Move>>& cursor) const {
  if (!cursor) return "カーソルを認識できませんでした";
  // The index counts from 0 and the spoken place from 1, so index 0 is "1番目". A move that could
  // not be read still has its place spoken: "1番目、認識不可".
  return fmt::format("{}番目、{}", cursor->index + 1, to_move_message(cursor->content));
}

std::optional<std::string> SpokenTexts::tera_type(
    const std::optional<domains::TeraTypeDetectionSummary>& summary) const {
  // Tested before the summary, so a silenced notification does not speak the failure sentence
  // either.
  if (!notifies_tera_type_) return std::nullopt;
  if (!summary) return "テラスタイプが特定できていません";
  std::string text = fmt::format("テラスタイプ、{}。", word_of(summary->primary.type));
  // Primary みず with possible ほのお and くさ gives "テラスタイプ、みず。もしかすると、ほのお、くさ。"; without other candidates
  // the second sentence is left out.
  if (!summary->possible.empty()) {
    std::vector<std::string_view> words;
    for (const auto& detection : summary->possible) words.push_back(word_of(detection.type));
    text += fmt::format("もしかすると、{}。", fmt::join(words, "、"));
  }
  return text;
}

std::string SpokenTexts::save_screenshot_result(bool result) const {
  return result ? "スクリーンショットを保存しました" : "スクリーンショットを保存できませんでした";
}

asio::awaitable<void> TextNotifier::notify_selection_start() { co_await say(texts_.selection_start()); }

asio::awaitable<void> TextNotifier::notify_selection_complete() { co_await say(texts_.selection_complete()); }

asio::awaitable<void> TextNotifier::notify_command_start() { co_await say(texts_.command_start()); }

asio::awaitable<void> TextNotifier::notify_opponent_team(Team team, bool with_types) {
  co_await say(texts_.opponent_team(team, with_types));
}

asio::awaitable<void> TextNotifier::notify_opponent_hp(std::optional<double> ratio) {
  co_await say(texts_.opponent_hp(ratio));
}

asio::awaitable<void> TextNotifier::notify_ally_hp(std::optional<domains::Fraction> hp) {
  co_await say(texts_.ally_hp(hp));
}

asio::awaitable<void> TextNotifier::notify_log(domains::Log log) {
  std::optional<std::string> text = texts_.log(log);
  if (!text) {
    spdlog::debug("Notification skipped: {}", log.lines);
    co_return;
  }
  co_await say(std::move(*text));
}

asio::awaitable<void> TextNotifier::notify_moves(std::optional<domains::Moves> moves) {
  co_await say(texts_.moves(moves));
}

asio::awaitable<void> TextNotifier::notify_move_cursor(std::optional<domains::Cursor<domains::Move>> cursor) {
  co_await say(texts_.move_cursor(cursor));
}

asio::awaitable<void> TextNotifier::notify_tera_type(std::optional<domains::TeraTypeDetectionSummary> summary) {
  std::optional<std::string> text = texts_.tera_type(summary);
  if (!text) {
    spdlog::debug("Notification skipped: {}", describe(summary));
    co_return;
  }
  co_await say(std::move(*text));
}

asio::awaitable<void> TextNotifier::notify_save_screenshot_result(bool result) {
  co_await say(texts_.save_screenshot_result(result));
}

// Goes through say like any other text, so a delivered repeat is recorded again and reaches the
// listener as a new entry.
asio::awaitable<void> TextNotifier::notify_repeat(std::string text) { co_await say(std::move(text)); }

asio::awaitable<void> TextNotifier::say(std::string text) {
  // Passes a copy, because the text is still needed for the history afterwards. When delivery
  // fails or throws, nothing is recorded, so a later repeat speaks the last text that was
  // delivered.
  const bool spoken = co_await speak(text);
  if (spoken && history_ != nullptr) history_->record(std::move(text));
}

}  // namespace arenavox::app::notifications
