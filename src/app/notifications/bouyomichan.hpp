#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/errors.hpp"
#include "app/notifications/notifiers.hpp"
#include "app/settings.hpp"
#include "clients/bouyomichan.hpp"

namespace arenavox::app::notifications {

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

// Speaks every notification through Bouyomi-chan, one text per notification. Failed texts are
// counted by its error handler and dropped; only FatalError leaves a notify operation.
class BouyomichanNotifier : public Notifier {
 public:
  BouyomichanNotifier(clients::bouyomichan::BouyomichanClient client, errors::ErrorHandler error_handler, std::int64_t speed,
                      bool notifies_log, bool notifies_tera_type, settings::AllyHpFormat ally_hp_format);

  // Has Bouyomi-chan speak the connection check and gives the notifier; ConfigurationError when
  // Bouyomi-chan cannot be reached.
  static asio::awaitable<std::unique_ptr<BouyomichanNotifier>> of(
      settings::BouyomichanSettings settings, errors::ErrorEventHandler error_event_handler = {});

  asio::awaitable<void> notify_selection_start() override;
  asio::awaitable<void> notify_selection_complete() override;
  asio::awaitable<void> notify_command_start() override;
  asio::awaitable<void> notify_opponent_team(Team team, bool with_types = false) override;
  asio::awaitable<void> notify_opponent_hp(std::optional<double> ratio) override;
  asio::awaitable<void> notify_ally_hp(std::optional<domains::Fraction> hp) override;
  asio::awaitable<void> notify_log(domains::Log log) override;
  asio::awaitable<void> notify_moves(std::optional<domains::Moves> moves) override;
  asio::awaitable<void> notify_move_cursor(std::optional<domains::Cursor<domains::Move>> cursor) override;
  asio::awaitable<void> notify_tera_type(std::optional<domains::TeraTypeDetectionSummary> summary) override;
  asio::awaitable<void> notify_save_screenshot_result(bool result) override;
  support::ScopeExit using_async_client(clients::bouyomichan::HttpClient& client) override;

 private:
  asio::awaitable<void> notify(std::string text);

  clients::bouyomichan::BouyomichanClient client_;
  errors::ErrorHandler error_handler_;
  std::int64_t speed_;
  bool notifies_log_;
  bool notifies_tera_type_;
  AllyHpRepresentor ally_hp_representor_;
};

}  // namespace arenavox::app::notifications
