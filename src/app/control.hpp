#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/requests.hpp"

namespace arenavox::app::control {

// What one connection may send and how long it may take.
struct ControlLimits {
  std::size_t header_bytes = 4096;
  std::size_t body_bytes = 1024;
  std::chrono::milliseconds time_limit{5000};
  int connections = 8;  // served at once; more are closed at once
};

// Requests from outside the window, for a hotkey tool or a stream deck on this machine while the
// window has no keyboard focus: POST /request/{name} makes the request of that name as its key
// does and is answered 204. Another method on such a path is 405, any other path 404. A request
// whose Host is not this server's address and port is refused with 403, as is one that a web
// page sent (it carries a foreign Origin): no page can reach it, by DNS rebinding or otherwise.
// A request larger than the limits gets 431 or 413, a malformed one 400; each connection
// carries one request and is closed after the answer. GET /cost answers, as plain text, what the
// program has cost so far per frame (the latest cost report), when it is given one.
//
// It listens on 127.0.0.1 only and serves on a thread of its own, so neither the window nor the
// polling thread ever waits for it; the requests only set their flags.
class ControlServer {
 public:
  // The text GET /cost answers; called on the server's thread.
  using CostReport = std::function<std::string()>;

  // Port 0 lets the system choose one (tests). ConfigurationError when the port cannot be opened.
  // Without `cost_report`, /cost is not found.
  ControlServer(std::uint16_t port, std::vector<requests::Request> requests, ControlLimits limits = {},
                CostReport cost_report = {});
  ~ControlServer();
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  std::uint16_t port() const;

 private:
  struct Server;
  std::unique_ptr<Server> server_;
};

}  // namespace arenavox::app::control
