/*
 * Runs a small HTTP server on the loopback address that records requests to /talk and answers them
 * as a test has told it to. One background thread runs an io_context on which a coroutine accepts
 * connections and starts another coroutine for each. A request is parsed, recorded, matched with a
 * reply and then answered, delayed, garbled, dropped or left hanging. Callers on other threads set
 * replies and read what arrived, so the state they share with the server thread is guarded by
 * mutex_.
 */
#include "sim/bouyomichan_server.hpp"

#include <charconv>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>

namespace arenavox::sim {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

namespace {

// Long texts make long request lines; the real server takes them, so this one does too.
constexpr std::uint32_t MAX_REQUEST_HEADER_SIZE = 8 * 1024 * 1024;

// The whole text must be a number: "120" gives 120, while "", "12a" and a value too large for int
// give nullopt.
std::optional<int> parse_int(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The /talk request in `target`, or absent when the target is another path or not a URL.
std::optional<TalkRequest> parse_talk(std::string_view target) {
  const auto url = boost::urls::parse_origin_form(target);
  if (!url || url->path() != "/talk") return std::nullopt;
  TalkRequest request;
  request.target = std::string(target);
  // With this option a "+" in the query decodes to a space. Names are kept in order, repeats
  // included; of a repeated "text" or "speed" the last one counts.
  for (const auto& param : url->params(boost::urls::encoding_opts(true))) {
    request.parameter_names.push_back(param.key);
    if (param.key == "text") request.text = param.value;
    if (param.key == "speed") request.speed = parse_int(param.value);
  }
  return request;
}

}  // namespace

struct BouyomichanServer::Impl {
  explicit Impl(BouyomichanServer& server) : server(server) {}

  asio::awaitable<void> accept_loop();
  asio::awaitable<void> serve(tcp::socket socket);

  // The acceptor is built on io, so io has to be declared before it.
  BouyomichanServer& server;
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
};

asio::awaitable<void> BouyomichanServer::Impl::accept_loop() {
  for (;;) {
    beast::error_code error;
    tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return;
    {
      const std::lock_guard lock(server.mutex_);
      // Counts connections, not requests: several requests over one kept-alive connection add one.
      ++server.connections_;
    }
    asio::co_spawn(io, serve(std::move(socket)), asio::detached);
  }
}

asio::awaitable<void> BouyomichanServer::Impl::serve(tcp::socket socket) {
  // Lives as long as the connection, because a read may take in bytes of the next request; the
  // parser serves one message and is made anew each round.
  beast::flat_buffer buffer;
  beast::error_code error;
  auto on_error = asio::redirect_error(asio::use_awaitable, error);
  for (;;) {
    http::request_parser<http::empty_body> parser;
    parser.header_limit(MAX_REQUEST_HEADER_SIZE);
    co_await http::async_read(socket, buffer, parser, on_error);
    // Also the normal end, when the client closes the connection between requests.
    if (error) co_return;
    const auto request = parser.release();
    const auto talk = parse_talk(request.target());
    // Other targets get 404 without being recorded, so they use up no scripted reply.
    const TalkReply reply = talk ? server.record(*talk) : TalkReply::respond(404);

    // Only this connection waits; the thread goes on serving the others. The request is already
    // recorded, so wait_for_talks can return before the answer is sent.
    if (reply.delay.count() > 0) {
      asio::steady_timer timer(socket.get_executor(), reply.delay);
      co_await timer.async_wait(on_error);
    }
    switch (reply.kind) {
      case TalkReply::Kind::RESPOND: {
        http::response<http::string_body> response{static_cast<http::status>(reply.status), request.version()};
        response.set(http::field::content_type, "text/plain; charset=utf-8");
        response.body() = reply.status == 200 ? "ok" : "error";
        response.keep_alive(request.keep_alive());
        response.prepare_payload();
        co_await http::async_write(socket, response, on_error);
        // With drops_connection the socket closes although the response may just have announced
        // keep-alive.
        if (error || !request.keep_alive() || reply.drops_connection) co_return;
        break;
      }
      case TalkReply::Kind::GARBAGE: {
        static constexpr std::string_view garbage = "this is not an HTTP response\r\n\r\n";
        co_await asio::async_write(socket, asio::buffer(garbage), on_error);
        co_return;
      }
      case TalkReply::Kind::CLOSE:
        co_return;
      case TalkReply::Kind::SILENT: {
        // Never expires in practice: the suspended coroutine holds the socket open, so the client
        // sees neither data nor a close.
        asio::steady_timer forever(socket.get_executor(), asio::steady_timer::time_point::max());
        co_await forever.async_wait(on_error);
        co_return;
      }
    }
  }
}

BouyomichanServer::BouyomichanServer(std::uint16_t port) : impl_(std::make_unique<Impl>(*this)) {
  const tcp::endpoint endpoint{asio::ip::address_v4::loopback(), port};
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  // Port 0 lets the system choose a free one, so the real number is read back after binding.
  port_ = impl_->acceptor.local_endpoint().port();
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  // Started last: the socket already listens and the accept loop is queued, which gives run() work
  // to stay for.
  thread_ = std::thread([this] { impl_->io.run(); });
}

BouyomichanServer::~BouyomichanServer() {
  // Must precede the join, as the pending accept would otherwise keep run() from returning.
  impl_->io.stop();
  thread_.join();
}

// Runs on the server thread. With two scripted replies, the first two talks take them in order and
// the third gets the default.
TalkReply BouyomichanServer::record(TalkRequest request) {
  request.received_at = std::chrono::steady_clock::now();
  std::function<void(const TalkRequest&)> callback;
  TalkReply reply;
  {
    const std::lock_guard lock(mutex_);
    talks_.push_back(request);
    if (script_.empty()) {
      reply = default_reply_;
    } else {
      reply = script_.front();
      script_.pop_front();
    }
    callback = on_talk_;
  }
  arrived_.notify_all();
  // Called on a copy and outside the lock, so the callback may itself use the locking methods such
  // as talks() or script(). While it runs, no connection is served.
  if (callback) callback(request);
  return reply;
}

// Replaces whatever replies were still waiting instead of adding to them.
void BouyomichanServer::script(std::vector<TalkReply> replies) {
  const std::lock_guard lock(mutex_);
  script_.assign(replies.begin(), replies.end());
}

void BouyomichanServer::set_default_reply(TalkReply reply) {
  const std::lock_guard lock(mutex_);
  default_reply_ = reply;
}

void BouyomichanServer::on_talk(std::function<void(const TalkRequest&)> callback) {
  const std::lock_guard lock(mutex_);
  on_talk_ = std::move(callback);
}

std::vector<TalkRequest> BouyomichanServer::talks() const {
  const std::lock_guard lock(mutex_);
  return talks_;
}

std::vector<std::string> BouyomichanServer::texts() const {
  const std::lock_guard lock(mutex_);
  std::vector<std::string> texts;
  for (const auto& talk : talks_) texts.push_back(talk.text);
  return texts;
}

// `count` is the total since the server started, not further talks: with 2 recorded, waiting for 2
// returns true at once. False means the timeout passed first.
bool BouyomichanServer::wait_for_talks(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return arrived_.wait_for(lock, timeout, [&] { return talks_.size() >= count; });
}

int BouyomichanServer::connections_accepted() const {
  const std::lock_guard lock(mutex_);
  return connections_;
}

}  // namespace arenavox::sim
