#include "controllers/pokemons.hpp"

namespace arenavox::controllers {

asio::awaitable<void> OpponentTeamController::handle_scene(const support::Frame& frame, const domains::Scene& scene,
                                                           const services::images::MapFunc& map_func) {
  if (transition_.detect(scene)) requested_.store(true);
  // One exchange tests and clears the request, so that none is lost or served twice.
  if (!requested_.exchange(false)) co_return;
  if (scene.has_opponent_team()) {
    latest_team_ = co_await recognizer_.recognize_opponent_team_async(frame, map_func);
  }
  co_await callback_(latest_team_);
}

}  // namespace arenavox::controllers
