#include "app/notifications/bouyomichan.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <spdlog/spdlog.h>

#include "support/logging.hpp"

namespace arenavox::app::notifications {

using domains::Effectiveness;
using domains::TeraType;
using domains::Type;

namespace {

constexpr std::string_view CONNECTION_CHECK_TEXT = "棒読みちゃんとの接続を確認しました。";
constexpr std::string_view NOT_RECOGNIZED = "認識不可";

// Indexed by the enumerations' order (their first member is 1).
constexpr std::array<std::string_view, 19> TYPE_MAP = {
    "ノーマル", "ほのお", "みず",   "でんき",   "くさ",   "こおり",   "かくとう", "どく",     "じめん", "ひこう",
    "エスパー", "むし",   "いわ",   "ゴースト", "ドラゴン", "あく", "はがね",   "フェアリー", "不明",
};
constexpr std::array<std::string_view, 19> TERA_TYPE_MAP = {
    "ノーマル", "ほのお", "みず",   "でんき",   "くさ",   "こおり",   "かくとう", "どく",     "じめん", "ひこう",
    "エスパー", "むし",   "いわ",   "ゴースト", "ドラゴン", "あく", "はがね",   "フェアリー", "ステラ",
};
constexpr std::array<std::string_view, 4> EFFECTIVENESS_MAP = {"抜群", "普通", "いまひとつ", "無効"};

std::string_view word_of(Type type) { return TYPE_MAP.at(static_cast<std::size_t>(type) - 1); }
std::string_view word_of(TeraType type) { return TERA_TYPE_MAP.at(static_cast<std::size_t>(type) - 1); }
std::string_view word_of(Effectiveness effectiveness) {
  return EFFECTIVENESS_MAP.at(static_cast<std::size_t>(effectiveness) - 1);
}

// floor(value × 100) in double precision, as spoken: 0.57 gives 56 and 0.29 gives 28.
long long floor_percentage(double value) { return static_cast<long long>(std::floor(value * 100.0)); }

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

std::string AllyHpRepresentor::convert(const std::optional<domains::Fraction>& hp) const {
  if (!hp || hp->denominator == 0) return "味方エイチピーが読み込めていません";
  if (hp->numerator == 0) return "味方エイチピー、ゼロ";
  if (format_ == settings::AllyHpFormat::NUMERATOR) return fmt::format("味方エイチピー、{}", hp->numerator);
  const auto ratio = static_cast<double>(hp->numerator) / static_cast<double>(hp->denominator);
  const long long percentage = floor_percentage(ratio);
  if (format_ == settings::AllyHpFormat::RATIO) return fmt::format("味方エイチピー、{}%", percentage);
  return fmt::format("味方エイチピー、{}、{}%", hp->numerator, percentage);
}

std::string to_move_message(const std::optional<domains::Move>& move) {
  if (!move) return std::string(NOT_RECOGNIZED);
  std::vector<std::string> parts;
  if (!move->name.empty()) parts.push_back(move->name);
  if (move->effectiveness) parts.emplace_back(word_of(*move->effectiveness));
  if (move->pp) parts.push_back(std::to_string(move->pp->numerator));
  return fmt::format("{}", fmt::join(parts, "、"));
}

BouyomichanNotifier::BouyomichanNotifier(clients::bouyomichan::BouyomichanClient client,
                                         errors::ErrorHandler error_handler, std::int64_t speed, bool notifies_log,
                                         bool notifies_tera_type, settings::AllyHpFormat ally_hp_format)
    : client_(client),
      error_handler_(std::move(error_handler)),
      speed_(speed),
      notifies_log_(notifies_log),
      notifies_tera_type_(notifies_tera_type),
      ally_hp_representor_(ally_hp_format) {}

asio::awaitable<std::unique_ptr<BouyomichanNotifier>> BouyomichanNotifier::of(
    settings::BouyomichanSettings settings, errors::ErrorEventHandler error_event_handler) {
  std::exception_ptr error;
  std::optional<clients::bouyomichan::BouyomichanClient> client;
  try {
    // A port outside the TCP range cannot be reached: it fails like an unreachable one.
    if (settings.port < 1 || settings.port > std::numeric_limits<std::uint16_t>::max()) {
      throw std::out_of_range(fmt::format("not a TCP port: {}", settings.port));
    }
    client.emplace(static_cast<std::uint16_t>(settings.port));
    // The client's own speed, whatever the settings say: this text only proves the connection.
    co_await client->talk(std::string(CONNECTION_CHECK_TEXT));
  } catch (...) {
    error = std::current_exception();
  }
  if (error) {
    support::log_with_error(spdlog::level::debug, error, "Failed to connect to Bouyomichan.");
    throw errors::ConfigurationError(fmt::format(
        "棒読みちゃんとの連携に失敗しました. 何度も失敗する場合, 棒読みちゃんが起動しているか, HTTP "
        "連携が有効になっているか, HTTP 連携のポート番号が {} になっているか確認してください.",
        settings.port));
  }
  errors::ErrorHandler error_handler({.event_handler = std::move(error_event_handler),
                                      .warning_error_count = 2,
                                      .fatal_error_count = 4,
                                      .recovery_async = {}});
  co_return std::make_unique<BouyomichanNotifier>(*client, std::move(error_handler), settings.speed,
                                                  settings.notifies_log, settings.notifies_tera_type,
                                                  settings.ally_hp_format);
}

asio::awaitable<void> BouyomichanNotifier::notify(std::string text) {
  spdlog::debug("Talk: {}", text);
  // A failed text is counted and dropped, never sent again; only FatalError gets through.
  co_await error_handler_.handle(
      [this, &text] { return client_.talk(text, {.speed = speed_, .timeout = std::chrono::seconds(3)}); });
}

asio::awaitable<void> BouyomichanNotifier::notify_selection_start() { co_await notify("選出開始"); }

asio::awaitable<void> BouyomichanNotifier::notify_selection_complete() { co_await notify("選出終了"); }

asio::awaitable<void> BouyomichanNotifier::notify_command_start() { co_await notify("指示開始"); }

asio::awaitable<void> BouyomichanNotifier::notify_opponent_team(Team team, bool with_types) {
  if (team.empty()) {
    co_await notify("対戦相手が読み込めていません");
    co_return;
  }
  std::vector<std::string> entries;
  for (const auto& pokemon : team) entries.push_back(opponent_entry_text(pokemon, with_types));
  co_await notify(fmt::format("相手チーム。{}", fmt::join(entries, "。")));
}

asio::awaitable<void> BouyomichanNotifier::notify_opponent_hp(std::optional<double> ratio) {
  // A ratio that is not a number cannot be spoken as one.
  if (!ratio || !std::isfinite(*ratio)) {
    co_await notify("相手エイチピーが読み込めていません");
    co_return;
  }
  co_await notify(fmt::format("相手エイチピー、{}%", floor_percentage(*ratio)));
}

asio::awaitable<void> BouyomichanNotifier::notify_ally_hp(std::optional<domains::Fraction> hp) {
  co_await notify(ally_hp_representor_.convert(hp));
}

asio::awaitable<void> BouyomichanNotifier::notify_log(domains::Log log) {
  if (!notifies_log_) {
    spdlog::debug("Notification skipped: {}", log.lines);
    co_return;
  }
  co_await notify(fmt::format("{}", fmt::join(log.lines, "、")));
}

asio::awaitable<void> BouyomichanNotifier::notify_moves(std::optional<domains::Moves> moves) {
  if (!moves) {
    co_await notify("技が読み込めませんでした");
    co_return;
  }
  std::vector<std::string> texts;
  for (const auto& move : moves->items()) texts.push_back(to_move_message(move));
  co_await notify(fmt::format("技。{}", fmt::join(texts, "。")));
}

asio::awaitable<void> BouyomichanNotifier::notify_move_cursor(std::optional<domains::Cursor<domains::Move>> cursor) {
  if (!cursor) {
    co_await notify("カーソルを認識できませんでした");
    co_return;
  }
  co_await notify(fmt::format("{}番目、{}", cursor->index + 1, to_move_message(cursor->content)));
}

asio::awaitable<void> BouyomichanNotifier::notify_tera_type(std::optional<domains::TeraTypeDetectionSummary> summary) {
  if (!notifies_tera_type_) {
    spdlog::debug("Notification skipped: {}", describe(summary));
    co_return;
  }
  if (!summary) {
    co_await notify("テラスタイプが特定できていません");
    co_return;
  }
  std::string text = fmt::format("テラスタイプ、{}。", word_of(summary->primary.type));
  if (!summary->possible.empty()) {
    std::vector<std::string_view> words;
    for (const auto& detection : summary->possible) words.push_back(word_of(detection.type));
    text += fmt::format("もしかすると、{}。", fmt::join(words, "、"));
  }
  co_await notify(std::move(text));
}

asio::awaitable<void> BouyomichanNotifier::notify_save_screenshot_result(bool result) {
  co_await notify(result ? "スクリーンショットを保存しました" : "スクリーンショットを保存できませんでした");
}

support::ScopeExit BouyomichanNotifier::using_async_client(clients::bouyomichan::HttpClient& client) {
  return client_.using_async_client(client);
}

asio::awaitable<std::unique_ptr<Notifier>> Notifier::of_bouyomichan(settings::BouyomichanSettings settings,
                                                                     errors::ErrorEventHandler error_event_handler) {
  std::unique_ptr<Notifier> notifier = co_await BouyomichanNotifier::of(std::move(settings), std::move(error_event_handler));
  co_return notifier;
}

}  // namespace arenavox::app::notifications
