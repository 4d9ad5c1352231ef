#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace arenavox::sim {

// A port on 127.0.0.1 that nothing listens on at the moment.
std::uint16_t free_loopback_port();

// POST /request/{name} to the program's control endpoint on 127.0.0.1:`port`, as a press of the
// control window's key; the reply's status line, or why there is none.
std::string post_control_request(std::uint16_t port, std::string_view name);

// GET /cost from the program's control endpoint: its latest cost report, or a line that says why
// there is none.
std::string get_cost_report(std::uint16_t port);

}  // namespace arenavox::sim
