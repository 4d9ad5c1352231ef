#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/errors.hpp"
#include "app/settings.hpp"
#include "domains/cursors.hpp"
#include "domains/general.hpp"
#include "domains/logs.hpp"
#include "domains/moves.hpp"
#include "domains/pokemons.hpp"
#include "domains/terastal.hpp"

namespace arenavox::app::notifications {

class SpeechHistory;

namespace asio = boost::asio;

using Team = std::vector<std::optional<domains::Pokemon>>;

// Everything the program says goes through this interface. Implementations handle their own
// delivery failures, so a notify operation fails only with FatalError.
class Notifier {
 public:
  virtual ~Notifier() = default;

  // The Bouyomi-chan notifier, after Bouyomi-chan has spoken the connection check;
  // ConfigurationError when it cannot be reached.
  // The texts it speaks afterwards are recorded in `history`, when given.
  static asio::awaitable<std::unique_ptr<Notifier>> of_bouyomichan(settings::BouyomichanSettings settings,
                                                                   errors::ErrorEventHandler error_event_handler = {},
                                                                   SpeechHistory* history = nullptr);

  virtual asio::awaitable<void> notify_selection_start() = 0;
  virtual asio::awaitable<void> notify_selection_complete() = 0;
  virtual asio::awaitable<void> notify_command_start() = 0;
  virtual asio::awaitable<void> notify_opponent_team(Team team, bool with_types = false) = 0;
  virtual asio::awaitable<void> notify_opponent_hp(std::optional<double> ratio) = 0;
  virtual asio::awaitable<void> notify_ally_hp(std::optional<domains::Fraction> hp) = 0;
  virtual asio::awaitable<void> notify_log(domains::Log log) = 0;
  virtual asio::awaitable<void> notify_moves(std::optional<domains::Moves> moves) = 0;
  virtual asio::awaitable<void> notify_move_cursor(std::optional<domains::Cursor<domains::Move>> cursor) = 0;
  virtual asio::awaitable<void> notify_tera_type(std::optional<domains::TeraTypeDetectionSummary> summary) = 0;
  virtual asio::awaitable<void> notify_save_screenshot_result(bool result) = 0;
  // Speaks once more a text spoken before, for a listener who missed it.
  virtual asio::awaitable<void> notify_repeat(std::string text) = 0;
};

// Sits between the opponent team controller and the notifier and adds the choice of whether
// the next announcement of the opponent's team includes the types.
class OpponentTeamNotifier {
 public:
  explicit OpponentTeamNotifier(Notifier& notifier) : notifier_(notifier) {}

  // Called from the window thread.
  void request_type() { type_requested_.store(true); }

  // Announces the team, with types when requested; a request made meanwhile is consumed too.
  asio::awaitable<void> notify(Team team);

 private:
  Notifier& notifier_;
  std::atomic<bool> type_requested_{false};
};

}  // namespace arenavox::app::notifications
