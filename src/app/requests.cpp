/*
 * Builds the table of user requests, tying a key, an endpoint name and a button label to a
 * callable that asks a controller for something. Three entries are present in every table, and the
 * optional controllers add up to five more, so a table has three to eight entries.
 */
#include "app/requests.hpp"

namespace arenavox::app::requests {

std::vector<Request> requests_of(const RequestTargets& targets) {
  // The callables capture the controllers themselves, not `targets`, so the struct may go away
  // after this call but the controllers must outlive the table.
  auto& team = targets.opponent_team;
  auto& team_notifier = targets.opponent_team_notifier;
  auto& screenshots = targets.screenshots;
  std::vector<Request> requests = {
      {'o', "team", "相手チーム確認 (O)", [&team] { team.request(); }},
      // The type request first, so that the announcement this asks for already includes them.
      {'t', "types", "相手チームのタイプ確認 (T)",
       [&team, &team_notifier] {
         team_notifier.request_type();
         team.request();
       }},
  };
  if (auto* hp = targets.opponent_hp) {
    requests.push_back({'h', "opponent-hp", "相手 HP 確認 (H)", [hp] { hp->request(); }});
  }
  if (auto* hp = targets.ally_hp) {
    requests.push_back({'a', "ally-hp", "味方 HP 確認 (A)", [hp] { hp->request(); }});
  }
  if (auto* moves = targets.moves) {
    requests.push_back({'m', "moves", "技を読み取り (M)", [moves] { moves->request_moves(); }});
    requests.push_back({'c', "cursor", "選択中の技を読み取り (C)", [moves] { moves->request_cursor(); }});
  }
  requests.push_back(
      {'1', "screenshot", "スクリーンショット保存 (1)", [&screenshots] { screenshots.request_saving(); }});
  if (auto* history = targets.history) {
    requests.push_back({'r', "repeat", "もう一度 (R)", [history] { history->request_repeat(); }});
  }
  return requests;
}

}  // namespace arenavox::app::requests
