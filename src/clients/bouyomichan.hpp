#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/url/url.hpp>
#include <boost/url/url_view.hpp>

namespace arenavox::clients::bouyomichan {

namespace asio = boost::asio;

struct HttpResponse {
  unsigned status = 0;
  std::string body;
};

// An HTTP/1.1 client for GET requests to services on the local machine. It keeps its
// connection open between requests while the server allows it, so a run of texts costs one
// connection, and opens a new one when the server has closed it. Used by one thread at a time.
class HttpClient {
 public:
  explicit HttpClient(asio::any_io_executor executor);
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // GET `url` within `timeout` (connecting, sending and receiving together). The host must be
  // "localhost" or a loopback address; nothing else is ever contacted. Fails with
  // boost::system::system_error: beast::error::timeout when the time is up, another code for
  // any other transport failure (refused, reset, malformed or oversized reply).
  asio::awaitable<HttpResponse> get(boost::urls::url_view url, std::chrono::steady_clock::duration timeout);

  // Closes the open connection, if any. The client stays usable.
  void close();

  // How many connections this client has opened so far.
  int connections_opened() const { return connections_opened_; }

 private:
  using Endpoints = std::vector<asio::ip::tcp::endpoint>;

  bool can_reuse(const Endpoints& endpoints);
  asio::awaitable<HttpResponse> exchange(boost::urls::url_view url);

  boost::beast::tcp_stream stream_;
  boost::beast::flat_buffer buffer_;
  Endpoints connected_to_;  // empty while no connection is open
  int connections_opened_ = 0;
};

struct TalkOptions {
  std::int64_t speed = 150;
  std::chrono::steady_clock::duration timeout = std::chrono::seconds(3);
};

inline constexpr std::uint16_t DEFAULT_PORT = 50080;

// Delivers one text at a time to Bouyomi-chan's HTTP interface on the local machine and checks
// that it was accepted; what the texts mean is the notifier's business. It owns its
// connection: the first talk opens it on the executor it runs on, and later talks reuse it for
// as long as the server keeps it open. Used by one thread at a time.
class BouyomichanClient {
 public:
  explicit BouyomichanClient(std::uint16_t port = DEFAULT_PORT) : port_(port) {}

  // GET /talk?text=…&speed=… over the kept connection. Fails with a runtime error:
  // "棒読みちゃん連携がタイムアウトしました" or "棒読みちゃん連携リクエストが失敗しました" with the
  // transport error nested as its cause, or "棒読みちゃん連携レスポンスが不正です: {status}" for a
  // status other than 200.
  asio::awaitable<void> talk(std::string text, TalkOptions options = {});
  // The same over a connection of its own that is closed when the text is done, as for a
  // single text at start-up; the kept connection is not touched.
  asio::awaitable<void> talk_once(std::string text, TalkOptions options = {}) const;

  // Closes the kept connection, if any; the next talk opens a new one.
  void close();

  // How many connections the kept connection's client has opened so far.
  int connections_opened() const { return connection_ ? connection_->connections_opened() : 0; }
  std::uint16_t port() const { return port_; }

  // http://localhost:{port}/talk?text={text}&speed={speed}, both values percent-encoded as
  // UTF-8 with only the unreserved characters left as they are.
  static boost::urls::url talk_url(std::uint16_t port, std::string_view text, std::int64_t speed);

 private:
  asio::awaitable<void> talk_over(HttpClient& http, std::string text, TalkOptions options) const;

  std::uint16_t port_;
  std::unique_ptr<HttpClient> connection_;  // made by the first talk, on its executor
};

}  // namespace arenavox::clients::bouyomichan
