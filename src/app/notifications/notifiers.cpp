/*
 * Clears the types request only after the announcement succeeds, so a FatalError leaves it set for
 * the next one.
 */
#include "app/notifications/notifiers.hpp"

#include <utility>

namespace arenavox::app::notifications {

asio::awaitable<void> OpponentTeamNotifier::notify(Team team) {
  const bool with_types = type_requested_.load();
  co_await notifier_.notify_opponent_team(std::move(team), with_types);
  type_requested_.store(false);
}

}  // namespace arenavox::app::notifications
