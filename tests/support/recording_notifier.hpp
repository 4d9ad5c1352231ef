#pragma once

#include <string>
#include <vector>

#include "app/notifications/notifiers.hpp"

namespace arenavox::testing {

namespace asio = boost::asio;

// A notifier that records each call as a short text, for tests of the components that speak.
class RecordingNotifier : public app::notifications::Notifier {
 public:
  std::vector<std::string> calls;

  asio::awaitable<void> notify_selection_start() override;
  asio::awaitable<void> notify_selection_complete() override;
  asio::awaitable<void> notify_command_start() override;
  asio::awaitable<void> notify_opponent_team(app::notifications::Team team, bool with_types) override;
  asio::awaitable<void> notify_opponent_hp(std::optional<double> ratio) override;
  asio::awaitable<void> notify_ally_hp(std::optional<domains::Fraction> hp) override;
  asio::awaitable<void> notify_log(domains::Log log) override;
  asio::awaitable<void> notify_moves(std::optional<domains::Moves> moves) override;
  asio::awaitable<void> notify_move_cursor(std::optional<domains::Cursor<domains::Move>> cursor) override;
  asio::awaitable<void> notify_tera_type(std::optional<domains::TeraTypeDetectionSummary> summary) override;
  asio::awaitable<void> notify_save_screenshot_result(bool result) override;
  asio::awaitable<void> notify_repeat(std::string text) override;

  // The team of the last notify_opponent_team, with its with_types flag.
  app::notifications::Team last_team;
  bool last_with_types = false;
};

}  // namespace arenavox::testing
