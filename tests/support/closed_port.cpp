/*
 * Reserves a loopback port by binding without listening: IPv4 takes a port chosen by the system,
 * then IPv6 tries the same number, with up to 20 attempts.
 */
#include "closed_port.hpp"

#include <stdexcept>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace arenavox::testing {

namespace asio = boost::asio;
using asio::ip::tcp;

// io is declared first so that it is destroyed after the sockets that use it.
struct ClosedPort::Sockets {
  asio::io_context io;
  tcp::socket v4{io};
  tcp::socket v6{io};
};

ClosedPort::ClosedPort() : sockets_(std::make_unique<Sockets>()) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    auto& s = *sockets_;
    // Assigning new sockets closes those of a failed attempt and so gives up its port.
    s.v4 = tcp::socket(s.io);
    s.v6 = tcp::socket(s.io);
    s.v4.open(tcp::v4());
    s.v4.bind({asio::ip::address_v4::loopback(), 0});
    port_ = s.v4.local_endpoint().port();
    boost::system::error_code error;
    s.v6.open(tcp::v6(), error);
    if (error) return;  // no IPv6 on this machine: nothing can listen there either
    s.v6.bind({asio::ip::address_v6::loopback(), port_}, error);
    if (!error) return;
  }
  throw std::runtime_error("no loopback port is free in both address families");
}

ClosedPort::~ClosedPort() = default;

}  // namespace arenavox::testing
