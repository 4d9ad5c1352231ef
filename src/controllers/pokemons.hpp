#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "domains/pokemons.hpp"
#include "domains/scenes.hpp"
#include "services/pokemons.hpp"
#include "services/scenes.hpp"
#include "support/frame.hpp"

namespace arenavox::controllers {

namespace asio = boost::asio;

using OpponentTeam = std::vector<std::optional<domains::Pokemon>>;
using OpponentTeamCallback = std::function<asio::awaitable<void>(OpponentTeam)>;

// Recognises the opponent's team when team preview comes up or when asked, and hands it to
// the callback; a request while no team preview is shown hands over the latest team again.
class OpponentTeamController {
 public:
  OpponentTeamController(const services::PokemonRecognizer& recognizer, OpponentTeamCallback callback)
      : recognizer_(recognizer), callback_(std::move(callback)) {}

  // Called from the window thread: the team is spoken with the next processed frame.
  void request() { requested_.store(true); }

  // Called on the polling thread for every processed frame with that frame's scene. An error
  // of recognition leaves the latest team as it was and the callback uncalled.
  asio::awaitable<void> handle_scene(const support::Frame& frame, const domains::Scene& scene,
                                     const services::images::MapFunc& map_func = services::images::map_in_turn);

 private:
  const services::PokemonRecognizer& recognizer_;
  OpponentTeamCallback callback_;
  services::scenes::OpponentTeamTransitionDetector transition_;
  std::atomic<bool> requested_{false};
  OpponentTeam latest_team_;
};

}  // namespace arenavox::controllers
