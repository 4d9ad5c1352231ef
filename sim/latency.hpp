#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/bouyomichan_server.hpp"
#include "sim/obs_server.hpp"

namespace arenavox::sim {

// How long after a screen began to be served (ObsServer::screens_served) the first /talk that
// `wanted` accepts arrived (TalkRequest::received_at); absent when none arrived after it.
std::optional<std::chrono::steady_clock::duration> time_to_talk(const ScreenServed& served,
                                                                const std::vector<TalkRequest>& talks,
                                                                const std::function<bool(const std::string&)>& wanted);

// The time to the wanted talk for every time a screen that `is_screen` accepts began to be
// served; screens after which no wanted talk arrived are left out.
std::vector<std::chrono::steady_clock::duration> talk_latencies(
    const std::vector<ScreenServed>& screens, const std::vector<TalkRequest>& talks,
    const std::function<bool(const std::string&)>& is_screen, const std::function<bool(const std::string&)>& wanted);

}  // namespace arenavox::sim
