#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "app/notifications/history.hpp"
#include "app/notifications/notifiers.hpp"
#include "app/settings.hpp"

namespace arenavox::app::notifications {

// Spoken once at start-up to prove that Bouyomi-chan can be reached.
inline constexpr std::string_view CONNECTION_CHECK_TEXT = "棒読みちゃんとの接続を確認しました。";

// The text for the player's own HP in the configured format.
class AllyHpRepresentor {
 public:
  explicit AllyHpRepresentor(settings::AllyHpFormat format = settings::AllyHpFormat::BOTH) : format_(format) {}

  std::string convert(const std::optional<domains::Fraction>& hp) const;

 private:
  settings::AllyHpFormat format_;
};

// The text for one move slot: name, effectiveness word and remaining PP, or "認識不可".
std::string to_move_message(const std::optional<domains::Move>& move);

// The words of every notification under the speech settings. A text is absent where the
// settings silence that notification.
class SpokenTexts {
 public:
  explicit SpokenTexts(bool notifies_log = true, bool notifies_tera_type = true,
                       settings::AllyHpFormat ally_hp_format = settings::AllyHpFormat::BOTH)
      : notifies_log_(notifies_log), notifies_tera_type_(notifies_tera_type), ally_hp_representor_(ally_hp_format) {}

  static SpokenTexts of(const settings::BouyomichanSettings& settings) {
    return SpokenTexts(settings.notifies_log, settings.notifies_tera_type, settings.ally_hp_format);
  }

  std::string selection_start() const;
  std::string selection_complete() const;
  std::string command_start() const;
  std::string opponent_team(const Team& team, bool with_types) const;
  std::string opponent_hp(std::optional<double> ratio) const;
  std::string ally_hp(const std::optional<domains::Fraction>& hp) const;
  std::optional<std::string> log(const domains::Log& log) const;
  std::string moves(const std::optional<domains::Moves>& moves) const;
  std::string move_cursor(const std::optional<domains::Cursor<domains::Move>>& cursor) const;
  std::optional<std::string> tera_type(const std::optional<domains::TeraTypeDetectionSummary>& summary) const;
  std::string save_screenshot_result(bool result) const;

 private:
  bool notifies_log_;
  bool notifies_tera_type_;
  AllyHpRepresentor ally_hp_representor_;
};

// A notifier that turns each notification into its text and hands the text to `speak`; a
// notification that the settings silence is logged at DEBUG instead. Implementations decide
// where a text goes (Bouyomi-chan, or a terminal when frames are replayed). Each text delivered
// is recorded in the history, when there is one.
class TextNotifier : public Notifier {
 public:
  explicit TextNotifier(SpokenTexts texts, SpeechHistory* history = nullptr) : texts_(texts), history_(history) {}

  asio::awaitable<void> notify_selection_start() final;
  asio::awaitable<void> notify_selection_complete() final;
  asio::awaitable<void> notify_command_start() final;
  asio::awaitable<void> notify_opponent_team(Team team, bool with_types = false) final;
  asio::awaitable<void> notify_opponent_hp(std::optional<double> ratio) final;
  asio::awaitable<void> notify_ally_hp(std::optional<domains::Fraction> hp) final;
  asio::awaitable<void> notify_log(domains::Log log) final;
  asio::awaitable<void> notify_moves(std::optional<domains::Moves> moves) final;
  asio::awaitable<void> notify_move_cursor(std::optional<domains::Cursor<domains::Move>> cursor) final;
  asio::awaitable<void> notify_tera_type(std::optional<domains::TeraTypeDetectionSummary> summary) final;
  asio::awaitable<void> notify_save_screenshot_result(bool result) final;
  asio::awaitable<void> notify_repeat(std::string text) final;

 protected:
  // Delivers one text: true when it was, false when it failed (and was counted); fails only
  // with FatalError.
  virtual asio::awaitable<bool> speak(std::string text) = 0;

 private:
  asio::awaitable<void> say(std::string text);

  SpokenTexts texts_;
  SpeechHistory* history_;
};

}  // namespace arenavox::app::notifications
