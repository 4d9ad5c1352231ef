/*
 * Turns each notification into one line of text in calls and finishes at once, so a test can
 * compare the whole sequence as strings. The bodies are coroutines, so nothing is recorded until
 * the returned awaitable is awaited. An absent optional is written as "(none)", and larger values
 * are shortened to a count or a few fields.
 */
#include "recording_notifier.hpp"

#include <fmt/format.h>

namespace arenavox::testing {

asio::awaitable<void> RecordingNotifier::notify_selection_start() {
  calls.emplace_back("selection_start");
  co_return;
}
asio::awaitable<void> RecordingNotifier::notify_selection_complete() {
  calls.emplace_back("selection_complete");
  co_return;
}
asio::awaitable<void> RecordingNotifier::notify_command_start() {
  calls.emplace_back("command_start");
  co_return;
}
asio::awaitable<void> RecordingNotifier::notify_opponent_team(app::notifications::Team team, bool with_types) {
  // The size must be read before team is moved into last_team below. Six members with types give
  // "opponent_team(6, types)".
  calls.push_back(fmt::format("opponent_team({}{})", team.size(), with_types ? ", types" : ""));
  last_team = std::move(team);
  last_with_types = with_types;
  co_return;
}
asio::awaitable<void> RecordingNotifier::notify_opponent_hp(std::optional<double> ratio) {
  // Four fixed decimals make the text predictable: 0.5 becomes "opponent_hp(0.5000)".
  calls.push_back(ratio ? fmt::format("opponent_hp({:.4f})", *ratio) : "opponent_hp(none)");
  co_return;
}
asio::awaitable<void> RecordingNotifier::notify_ally_hp(std::optional<domains::Fraction> hp) {
  calls.push_back(hp ? fmt::format("ally_hp({}/{})", hp->numerator, hp->denominator) : "ally_hp(none)");
  co_return;
}
asio::awaitable<void> RecordingNotifier::notify_log(domains::Log log) {
  // Two lines a and b become "log(a|b)".
  calls.push_back(fmt::format("log({})", fmt::join(log.lines, "|")));
  co_return;
}
asio::awaitable<void> RecordingNotifier::notify_moves(std::optional<domains::Moves> moves) {
  calls.push_back(moves ? fmt::format("moves({})", moves->items().size()) : "moves(none)");
  co_return;
}
asio::awaitable<void> RecordingNotifier::notify_move_cursor(std::optional<domains::Cursor<domains::Move>> cursor) {
  calls.push_back(cursor ? fmt::format("cursor({}, {})", cursor->index, cursor->content.name) : "cursor(none)");
  co_return;
}
asio::awaitable<void> RecordingNotifier::notify_tera_type(std::optional<domains::TeraTypeDetectionSummary> summary) {
  calls.push_back(summary ? fmt::format("tera_type({})", domains::value_of(summary->primary.type)) : "tera_type(none)");
  co_return;
}
asio::awaitable<void> RecordingNotifier::notify_save_screenshot_result(bool result) {
  // fmt writes a bool as a word, giving "save_screenshot(true)".
  calls.push_back(fmt::format("save_screenshot({})", result));
  co_return;
}
asio::awaitable<void> RecordingNotifier::notify_repeat(std::string text) {
  calls.push_back(fmt::format("repeat({})", text));
  co_return;
}

}  // namespace arenavox::testing
