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
// Given each recognition's places once the team has been handed over: what keeps the icons that
// matched no reference.
using RecognitionHandler = std::function<void(const std::vector<services::RecognizedPlace>&)>;

// Recognises the opponent's team when team preview comes up or when asked, and hands it to
// the callback; a request while no team preview is shown hands over the latest team again.
class OpponentTeamController {
 public:
  OpponentTeamController(const services::PokemonRecognizer& recognizer, OpponentTeamCallback callback,
                         RecognitionHandler after_recognition = {})
      : recognizer_(recognizer), callback_(std::move(callback)), after_recognition_(std::move(after_recognition)) {}

  // Called from the window thread: the team is spoken with the next processed frame.
  void request() { requested_.store(true); }

  // Called on the polling thread for every processed frame with that frame's scene. An error
  // of recognition leaves the latest team as it was and the callback uncalled.
  asio::awaitable<void> handle_scene(const support::Frame& frame, const domains::Scene& scene);

  // The places recognised on the frame handled last, when it was recognised: what decided each
  // entry of the team, for whoever watches the pipeline.
  const std::optional<std::vector<services::RecognizedPlace>>& recognition() const { return recognition_; }

 private:
  const services::PokemonRecognizer& recognizer_;
  OpponentTeamCallback callback_;
  RecognitionHandler after_recognition_;
  services::scenes::OpponentTeamTransitionDetector transition_;
  std::atomic<bool> requested_{false};
  OpponentTeam latest_team_;
  std::optional<std::vector<services::RecognizedPlace>> recognition_;
};

}  // namespace arenavox::controllers
