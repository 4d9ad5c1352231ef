#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "app/notifications/history.hpp"
#include "app/notifications/notifiers.hpp"
#include "app/screenshots/controllers.hpp"
#include "controllers/hp.hpp"
#include "controllers/moves.hpp"
#include "controllers/pokemons.hpp"

namespace arenavox::app::requests {

// One thing the user can ask for while the program runs: a key and a button of the control
// window, and a path of the control endpoint. The call only marks a flag in its controller and
// returns at once; the polling thread serves it with the next frame it handles. Calls may come
// from any thread.
struct Request {
  char key;                // the window's key, pressed alone: 'o'
  std::string_view name;   // the control endpoint's: POST /request/{name}
  std::string_view label;  // the window's button
  std::function<void()> call;
};

// What the requests act on. Each controller here gets its entries in `requests_of`; one that is
// absent (nullptr) gets none, so that no key or button is ever bound to nothing.
struct RequestTargets {
  controllers::OpponentTeamController& opponent_team;
  notifications::OpponentTeamNotifier& opponent_team_notifier;
  screenshots::ScreenshotController& screenshots;
  controllers::OpponentHpController* opponent_hp = nullptr;
  controllers::AllyHpController* ally_hp = nullptr;
  controllers::MoveController* moves = nullptr;
  notifications::SpeechHistory* history = nullptr;
};

// The requests in the order of the window's buttons.
std::vector<Request> requests_of(const RequestTargets& targets);

}  // namespace arenavox::app::requests
