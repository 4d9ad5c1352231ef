#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "domains/pokemons.hpp"
#include "domains/scenes.hpp"
#include "services/pokemons.hpp"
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
  // True on the first scene of a stay in the selection phase that shows the opponent's team.
  class TransitionDetector {
   public:
    bool detect(const domains::Scene& scene);

   private:
    bool shown_ = false;
  };

  const services::PokemonRecognizer& recognizer_;
  OpponentTeamCallback callback_;
  TransitionDetector transition_;
  std::atomic<bool> requested_{false};
  OpponentTeam latest_team_;
};

}  // namespace arenavox::controllers
