#include "clients/bouyomichan.hpp"

#include <exception>
#include <stdexcept>
#include <utility>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http.hpp>
#include <boost/system/system_error.hpp>
#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "support/scope.hpp"

namespace arenavox::clients::bouyomichan {

namespace beast = boost::beast;
namespace http = beast::http;
using asio::use_awaitable;
using asio::ip::tcp;

namespace {

// Bouyomi-chan answers with a line or two; anything much longer is not its reply.
constexpr std::uint64_t MAX_BODY_SIZE = 1024 * 1024;

// The local machine in both address families, IPv4 first; no name is ever resolved, so a
// request cannot leave the machine whatever the resolver says.
std::vector<tcp::endpoint> loopback_endpoints(boost::urls::url_view url) {
  const std::uint16_t port = url.has_port() ? url.port_number() : 80;
  const auto host = url.host_address();
  if (host == "localhost") {
    return {{asio::ip::address_v4::loopback(), port}, {asio::ip::address_v6::loopback(), port}};
  }
  boost::system::error_code error;
  const auto address = asio::ip::make_address(url.host_address(), error);
  if (error || !address.is_loopback()) {
    throw std::invalid_argument(fmt::format("not a host on the local machine: {}", std::string_view(host)));
  }
  return {{address, port}};
}

[[noreturn]] void fail_with_cause(const char* message, const std::exception_ptr& cause) {
  try {
    std::rethrow_exception(cause);
  } catch (...) {
    std::throw_with_nested(std::runtime_error(message));
  }
}

}  // namespace

HttpClient::HttpClient(asio::any_io_executor executor) : stream_(std::move(executor)) {}

void HttpClient::close() {
  connected_to_.clear();
  buffer_.clear();
  beast::error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
  stream_.close();
}

bool HttpClient::can_reuse(const Endpoints& endpoints) {
  if (connected_to_.empty() || connected_to_ != endpoints || !stream_.socket().is_open()) return false;
  // A server that has closed the connection since its last reply (many do, without saying so)
  // leaves an end of stream waiting to be read: look for it without blocking, rather than send
  // a text into a dead connection.
  auto& socket = stream_.socket();
  beast::error_code error;
  socket.non_blocking(true, error);
  if (error) return false;
  char probe = 0;
  const std::size_t read = socket.read_some(asio::buffer(&probe, 1), error);
  beast::error_code ignored;
  socket.non_blocking(false, ignored);
  return read == 0 && error == asio::error::would_block;
}

asio::awaitable<HttpResponse> HttpClient::get(boost::urls::url_view url, std::chrono::steady_clock::duration timeout) {
  const Endpoints endpoints = loopback_endpoints(url);
  // One deadline for connecting, sending and receiving together.
  stream_.expires_after(timeout);
  support::ScopeExit no_deadline_while_idle([this] { stream_.expires_never(); });
  std::exception_ptr error;
  try {
    if (!can_reuse(endpoints)) {
      close();
      ++connections_opened_;
      co_await stream_.async_connect(endpoints, use_awaitable);
      connected_to_ = endpoints;
    }
    HttpResponse response = co_await exchange(url);
    co_return response;
  } catch (...) {
    error = std::current_exception();
  }
  // A connection that failed in any way is in an unknown state: never reuse it.
  close();
  std::rethrow_exception(error);
}

asio::awaitable<HttpResponse> HttpClient::exchange(boost::urls::url_view url) {
  http::request<http::empty_body> request{http::verb::get, url.encoded_target(), 11};
  request.set(http::field::host, url.encoded_host_and_port());
  co_await http::async_write(stream_, request, use_awaitable);

  http::response_parser<http::string_body> parser;
  parser.body_limit(MAX_BODY_SIZE);
  co_await http::async_read(stream_, buffer_, parser, use_awaitable);
  http::response<http::string_body> response = parser.release();
  // Bytes beyond the reply mean the server and we no longer agree where a message starts.
  if (!response.keep_alive() || buffer_.size() != 0) close();
  co_return HttpResponse{response.result_int(), std::move(response.body())};
}

boost::urls::url BouyomichanClient::talk_url(std::uint16_t port, std::string_view text, std::int64_t speed) {
  boost::urls::url url;
  url.set_scheme_id(boost::urls::scheme::http);
  url.set_encoded_host("localhost");
  url.set_port_number(port);
  url.set_path("/talk");
  // Everything but the unreserved characters is escaped, "+" included: servers that decode the
  // query as a form would otherwise read it as a space.
  url.set_encoded_query(
      fmt::format("text={}&speed={}", boost::urls::encode(text, boost::urls::unreserved_chars), speed));
  return url;
}

asio::awaitable<void> BouyomichanClient::talk(std::string text, TalkOptions options) {
  if (!connection_) {
    const auto executor = co_await asio::this_coro::executor;
    connection_ = std::make_unique<HttpClient>(executor);
  }
  co_await talk_over(*connection_, std::move(text), options);
}

asio::awaitable<void> BouyomichanClient::talk_once(std::string text, TalkOptions options) const {
  const auto executor = co_await asio::this_coro::executor;
  HttpClient temporary(executor);
  co_await talk_over(temporary, std::move(text), options);
  temporary.close();
}

void BouyomichanClient::close() {
  if (connection_) connection_->close();
}

asio::awaitable<void> BouyomichanClient::talk_over(HttpClient& http, std::string text, TalkOptions options) const {
  const boost::urls::url url = talk_url(port_, text, options.speed);
  HttpResponse response;
  std::exception_ptr transport_error;
  bool timed_out = false;
  try {
    response = co_await http.get(url, options.timeout);
  } catch (const boost::system::system_error& error) {
    timed_out = error.code() == beast::error::timeout;
    transport_error = std::current_exception();
  }
  if (timed_out) fail_with_cause("棒読みちゃん連携がタイムアウトしました", transport_error);
  if (transport_error) fail_with_cause("棒読みちゃん連携リクエストが失敗しました", transport_error);
  if (response.status != 200) {
    throw std::runtime_error(fmt::format("棒読みちゃん連携レスポンスが不正です: {}", response.status));
  }
  spdlog::trace("Bouyomichan response: {}", response.body);
}

}  // namespace arenavox::clients::bouyomichan
