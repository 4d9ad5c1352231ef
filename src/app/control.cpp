#include "app/control.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "app/errors.hpp"

namespace arenavox::app::control {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view REQUEST_PATH = "/request/";
constexpr std::string_view COST_PATH = "/cost";

// What a request is answered: a status, and for a GET the text.
struct Answer {
  http::status status;
  std::string body;
  std::string_view allow = "POST";  // the methods of the path, for 405
};

// Folds ASCII letters only, whatever the locale; texts of different length are unequal.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// This server's own names, as a client on this machine writes them in Host: the address or
// "localhost", with the port (which may be left out only when it is HTTP's default).
bool is_own_host(std::string_view host, std::uint16_t port) {
  const std::string suffix = fmt::format(":{}", port);
  std::string_view name = host;
  if (name.ends_with(suffix)) {
    name.remove_suffix(suffix.size());
  } else if (port != 80) {
    return false;
  }
  return name == "127.0.0.1" || equals_ignoring_case(name, "localhost");
}

// A browser names the page that sent a request in Origin; other clients send none.
bool is_own_origin(std::string_view origin, std::uint16_t port) {
  constexpr std::string_view SCHEME = "http://";
  return origin.size() > SCHEME.size() && equals_ignoring_case(origin.substr(0, SCHEME.size()), SCHEME) &&
         origin.find('/', SCHEME.size()) == std::string_view::npos && is_own_host(origin.substr(SCHEME.size()), port);
}

http::response<http::string_body> answer(const Answer& answer, unsigned version) {
  const http::status status = answer.status;
  http::response<http::string_body> response{status, version};
  response.set(http::field::connection, "close");
  if (status == http::status::method_not_allowed) response.set(http::field::allow, answer.allow);
  if (status != http::status::no_content) {
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    response.body() = status == http::status::ok ? answer.body : std::string(http::obsolete_reason(status)) + "\n";
  }
  response.prepare_payload();
  return response;
}

// The status for a request that could not be read whole.
std::optional<http::status> status_of_read_error(const beast::error_code& error) {
  if (error == http::error::header_limit || error == http::error::buffer_overflow) {
    return http::status::request_header_fields_too_large;
  }
  if (error == http::error::body_limit) return http::status::payload_too_large;
  // The client went away or took too long: there is no one to answer.
  if (error == http::error::end_of_stream || error == asio::error::eof || error == beast::error::timeout ||
      error == asio::error::connection_reset || error == asio::error::operation_aborted) {
    // serve() takes an empty result as the sign to close without writing.
    return std::nullopt;
  }
  return http::status::bad_request;
}

}  // namespace

struct ControlServer::Server {
  Server(std::uint16_t port, std::vector<requests::Request> requests, ControlLimits limits,
         ControlServer::CostReport cost_report)
      : requests(std::move(requests)), limits(limits), cost_report(std::move(cost_report)), acceptor(loop) {
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
    beast::error_code error;
    acceptor.open(endpoint.protocol(), error);
#ifndef _WIN32
    // Lets a restarted program listen again while the last run's connections linger. Windows
    // would let another socket share the port with it instead, so it is left out there.
    if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
#endif
    if (!error) acceptor.bind(endpoint, error);
    if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error) {
      spdlog::debug("The control endpoint cannot listen on port {}: {}", port, error.message());
      throw errors::ConfigurationError(
          fmt::format("リクエスト受付用のポート {} を開けませんでした. 他のアプリが使っていないか, 設定 (control.port) "
                      "が正しいか確認してください.",
                      port));
    }
    this->port = acceptor.local_endpoint().port();
  }

  asio::awaitable<void> accept() {
    for (;;) {
      auto [error, socket] = co_await acceptor.async_accept(use_tuple);
      if (error == asio::error::operation_aborted) co_return;
      if (error) {
        // Out of descriptors, say: wait a little rather than spin.
        spdlog::debug("The control endpoint could not accept a connection: {}", error.message());
        asio::steady_timer pause(loop, std::chrono::milliseconds(100));
        co_await pause.async_wait(use_tuple);
        continue;
      }
      // With the default of 8, a ninth simultaneous connection is closed without an answer.
      if (open_connections >= limits.connections) {
        beast::error_code ignored;
        socket.close(ignored);
        continue;
      }
      // Counted before the coroutine starts and given back in its completion handler, which also
      // runs when serve() throws; the exception is dropped there, so one failed connection does
      // not end the loop.
      ++open_connections;
      asio::co_spawn(loop, serve(std::move(socket)), [this](const std::exception_ptr&) { --open_connections; });
    }
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    stream.expires_after(limits.time_limit);
    // Room for the largest request the parser lets through, and a read's worth beyond it.
    beast::flat_buffer buffer(limits.header_bytes + limits.body_bytes + 64 * 1024);
    http::request_parser<http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(limits.header_bytes));
    parser.body_limit(limits.body_bytes);
    auto [read_error, read] = co_await http::async_read(stream, buffer, parser, use_tuple);
    (void)read;
    Answer reply{.status = http::status::bad_request, .body = {}};
    unsigned version = 11;
    if (read_error) {
      const auto refused = status_of_read_error(read_error);
      if (!refused) co_return;
      reply.status = *refused;
      spdlog::debug("Control request refused ({}): {}", static_cast<unsigned>(reply.status), read_error.message());
    } else {
      version = parser.get().version();
      reply = handle(parser.get());
    }
    auto response = answer(reply, version);
    auto [write_error, written] = co_await http::async_write(stream, response, use_tuple);
    (void)written;
    if (write_error) co_return;
    // Whatever the client still sends is read and dropped before closing, so that its unread
    // bytes do not reset the connection before it has read the answer.
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream.expires_after(std::min(limits.time_limit, std::chrono::milliseconds(500)));
    char sink[4096];
    std::size_t drained = 0;
    while (drained < 64 * 1024) {
      auto [error, n] = co_await stream.async_read_some(asio::buffer(sink), use_tuple);
      if (error) break;
      drained += n;
    }
  }

  Answer handle(const http::request<http::string_body>& request) {
    const auto host = request.find(http::field::host);
    if (host == request.end()) return {.status = http::status::bad_request, .body = {}};
    if (!is_own_host(host->value(), port)) {
      spdlog::debug("Control request refused: foreign Host");
      return {.status = http::status::forbidden, .body = {}};
    }
    const auto origin = request.find(http::field::origin);
    if (origin != request.end() && !is_own_origin(origin->value(), port)) {
      spdlog::debug("Control request refused: foreign Origin");
      return {.status = http::status::forbidden, .body = {}};
    }
    const std::string_view target = request.target();
    if (target == COST_PATH && cost_report) {
      if (request.method() != http::verb::get) {
        return {.status = http::status::method_not_allowed, .body = {}, .allow = "GET"};
      }
      return {.status = http::status::ok, .body = cost_report()};
    }
    if (!target.starts_with(REQUEST_PATH)) return {.status = http::status::not_found, .body = {}};
    const std::string_view name = target.substr(REQUEST_PATH.size());
    const auto found = std::ranges::find(requests, name, &requests::Request::name);
    if (found == requests.end()) return {.status = http::status::not_found, .body = {}};
    if (request.method() != http::verb::post) return {.status = http::status::method_not_allowed, .body = {}};
    spdlog::debug("Control request: {}", name);
    found->call();
    return {.status = http::status::no_content, .body = {}};
  }

  std::vector<requests::Request> requests;
  ControlLimits limits;
  ControlServer::CostReport cost_report;
  // Declared before the acceptor, which is built on it and must be destroyed first. The hint 1
  // promises that a single thread runs it.
  asio::io_context loop{1};
  tcp::acceptor acceptor;
  std::uint16_t port = 0;
  int open_connections = 0;  // touched only on the server's thread
  std::thread thread;
};

ControlServer::ControlServer(std::uint16_t port, std::vector<requests::Request> requests, ControlLimits limits,
                             CostReport cost_report)
    : server_(std::make_unique<Server>(port, std::move(requests), limits, std::move(cost_report))) {
  asio::co_spawn(server_->loop, server_->accept(), asio::detached);
  server_->thread = std::thread([server = server_.get()] { server->loop.run(); });
  spdlog::debug("Control endpoint: http://127.0.0.1:{}/request/", server_->port);
}

ControlServer::~ControlServer() {
  // stop() drops pending operations but lets a running handler finish, so join() may wait for a
  // request's call.
  server_->loop.stop();
  server_->thread.join();
}

// Written only during construction, before the thread starts, so it can be read without a lock.
std::uint16_t ControlServer::port() const { return server_->port; }

}  // namespace arenavox::app::control
