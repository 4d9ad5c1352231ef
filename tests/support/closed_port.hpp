#pragma once

#include <cstdint>
#include <memory>

namespace arenavox::testing {

// A loopback port on which nothing listens, in both address families, for as long as this
// object lives: the port is bound but never listened on, so connecting is refused and no other
// program can take it meanwhile.
class ClosedPort {
 public:
  ClosedPort();
  ~ClosedPort();
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  struct Sockets;
  std::unique_ptr<Sockets> sockets_;
  std::uint16_t port_ = 0;
};

}  // namespace arenavox::testing
