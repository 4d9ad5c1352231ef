/*
 * Talks to the program's control endpoint with one blocking HTTP exchange per call. Both request
 * functions go through ask_control, which turns a failed connection or write into its message
 * text, so callers get a string to show rather than an exception.
 */
#include "sim/control_client.hpp"

#include <exception>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

namespace arenavox::sim {

namespace asio = boost::asio;

std::uint16_t free_loopback_port() {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
  return acceptor.local_endpoint().port();
}

namespace {

// Sends `method` `target` to the control endpoint; the whole reply, or why there is none.
std::string ask_control(std::uint16_t port, std::string_view method, std::string_view target) {
  try {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::address_v4::loopback(), port});
    const std::string request = fmt::format(
        "{} {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", method, target, port);
    asio::write(socket, asio::buffer(request));
    std::string reply;
    boost::system::error_code ignored;
    // Reads until the server closes, which the Connection: close header asks for; the end of file
    // lands in the ignored code instead of throwing and losing the reply.
    asio::read(socket, asio::dynamic_buffer(reply), ignored);
    return reply;
  } catch (const std::exception& error) {
    return error.what();
  }
}

}  // namespace

std::string post_control_request(std::uint16_t port, std::string_view name) {
  const std::string reply = ask_control(port, "POST", fmt::format("/request/{}", name));
  // An error text without a line break comes back whole, since find then gives npos.
  return reply.substr(0, reply.find("\r\n"));
}

std::string get_cost_report(std::uint16_t port) {
  const std::string reply = ask_control(port, "GET", "/cost");
  const std::size_t body = reply.find("\r\n\r\n");
  if (!reply.starts_with("HTTP/1.1 200") || body == std::string::npos) {
    return fmt::format("(no cost report: {})\n", reply.substr(0, reply.find("\r\n")));
  }
  return reply.substr(body + 4);
}

}  // namespace arenavox::sim
