/*
 * Measures the delay between a screen being served and the first accepted talk after it, for one
 * screen or for a whole list.
 */
#include "sim/latency.hpp"

#include <algorithm>

namespace arenavox::sim {

std::optional<std::chrono::steady_clock::duration> time_to_talk(const ScreenServed& served,
                                                                const std::vector<TalkRequest>& talks,
                                                                const std::function<bool(const std::string&)>& wanted) {
  // Takes the first match in list order, so `talks` must be in order of arrival. A talk received
  // at the very instant of serving counts, with a delay of zero.
  const auto talk = std::ranges::find_if(
      talks, [&](const TalkRequest& request) { return request.received_at >= served.at && wanted(request.text); });
  if (talk == talks.end()) return std::nullopt;
  return talk->received_at - served.at;
}

std::vector<std::chrono::steady_clock::duration> talk_latencies(
    const std::vector<ScreenServed>& screens, const std::vector<TalkRequest>& talks,
    const std::function<bool(const std::string&)>& is_screen, const std::function<bool(const std::string&)>& wanted) {
  std::vector<std::chrono::steady_clock::duration> latencies;
  for (const ScreenServed& served : screens) {
    if (!is_screen(served.screen)) continue;
    // Each screen searches all the talks afresh, so one talk can answer two screens served before
    // it.
    if (const auto latency = time_to_talk(served, talks, wanted)) latencies.push_back(*latency);
  }
  return latencies;
}

}  // namespace arenavox::sim
