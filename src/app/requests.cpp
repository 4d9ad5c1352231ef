#include "app/requests.hpp"

namespace arenavox::app::requests {

std::vector<Request> requests_of(const RequestTargets& targets) {
  auto& team = targets.opponent_team;
  auto& team_notifier = targets.opponent_team_notifier;
  auto& screenshots = targets.screenshots;
  return {
      {'o', "team", "相手チーム確認 (O)", [&team] { team.request(); }},
      // The type request first, so that the announcement this asks for already includes them.
      {'t', "types", "相手チームのタイプ確認 (T)",
       [&team, &team_notifier] {
         team_notifier.request_type();
         team.request();
       }},
      {'1', "screenshot", "スクリーンショット保存 (1)", [&screenshots] { screenshots.request_saving(); }},
  };
}

}  // namespace arenavox::app::requests
