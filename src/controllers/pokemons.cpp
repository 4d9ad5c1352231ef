#include "controllers/pokemons.hpp"

namespace arenavox::controllers {

asio::awaitable<void> OpponentTeamController::handle_scene(const support::Frame& frame, const domains::Scene& scene) {
  recognition_.reset();
  if (transition_.detect(scene)) requested_.store(true);
  // One exchange tests and clears the request, so that none is lost or served twice.
  if (!requested_.exchange(false)) co_return;
  if (scene.has_opponent_team()) {
    std::vector<services::RecognizedPlace> places = co_await recognizer_.recognize_places_async(frame);
    OpponentTeam team;
    for (const services::RecognizedPlace& place : places) team.push_back(place.pokemon);
    latest_team_ = std::move(team);
    recognition_ = std::move(places);
  }
  co_await callback_(latest_team_);
  // After the team is spoken, so that keeping its unknown icons never holds up the speech.
  if (recognition_ && after_recognition_) after_recognition_(*recognition_);
}

}  // namespace arenavox::controllers
