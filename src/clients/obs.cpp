/*
 * Talks to OBS Studio over a WebSocket using coroutines that share one Connection object.
 * ensure_connection opens the socket and starts a reader coroutine; the reader answers Hello,
 * flags the connection as identified and hands replies to the coroutines that await them. Callers
 * go through ensure_connection, then ensure_identified, then request. A waiting call sleeps on a
 * timer in its own frame, and cancelling that timer means "look at the shared state again", not
 * "failed". Nothing is locked, so all of it has to run on one thread.
 */
#include "clients/obs.hpp"

#include <algorithm>
#include <deque>
#include <optional>
#include <unordered_map>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/address_v6.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "clients/obs_wire.hpp"
#include "support/async.hpp"
#include "support/logging.hpp"
#include "support/scope.hpp"

namespace arenavox::clients::obs {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;
// Makes an awaited operation return its error code in a tuple instead of throwing, so a cancelled
// timer or a failed read is handled as an ordinary value.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// The obs-websocket 5 opcodes that this client speaks.
enum OpCode : int { HELLO = 0, IDENTIFY = 1, IDENTIFIED = 2, REQUEST = 6, REQUEST_RESPONSE = 7 };

namespace detail {

// One request waiting for its reply; lives in the requesting coroutine's frame.
struct PendingRequest {
  asio::steady_timer timer;  // expires at the time-out; cancelled to wake the requester early
  std::optional<json> reply;
};

// One WebSocket connection and the calls waiting on it. Shared by the client, the reader and
// every call in flight, so that a replaced or dropped connection stays valid until they let go.
struct Connection {
  explicit Connection(const asio::any_io_executor& executor) : ws(executor) {}

  websocket::stream<beast::tcp_stream> ws;
  bool identified = false;
  std::exception_ptr failure;  // set once, when the connection has ended
  // Keyed by requestId. The pointers lead into the frames of suspended request calls, so an entry
  // has to be erased before its frame goes away; request does this with a scope guard.
  std::unordered_map<std::string, PendingRequest*> pending;
  std::vector<asio::steady_timer*> identification_waiters;
  std::deque<std::string> outbox;  // a WebSocket stream allows one write at a time
  bool writing = false;

  // Ends the connection with `error` and wakes every waiting call; the first error stays.
  void end(std::exception_ptr error) {
    // Closing the socket below makes the outstanding read fail, and the reader then calls end
    // again with that secondary error. This check keeps the original cause.
    if (failure) return;
    failure = std::move(error);
    identified = false;
    beast::error_code ignored;
    beast::get_lowest_layer(ws).socket().close(ignored);
    // Cancelling only schedules the waiters; they resume later, find failure set and remove their
    // own entries, so neither container changes during these loops.
    for (auto& [id, request] : pending) request->timer.cancel();
    for (auto* waiter : identification_waiters) waiter->cancel();
  }

  void end(const std::string& message) { end(std::make_exception_ptr(ConnectionError(message))); }

  void mark_identified() {
    identified = true;
    for (auto* waiter : identification_waiters) waiter->cancel();
  }
};

}  // namespace detail

namespace {

using detail::Connection;
using detail::PendingRequest;

// Sends one text message; queued behind a write in progress. A failed write ends the connection.
asio::awaitable<void> send(std::shared_ptr<Connection> connection, std::string text) {
  connection->outbox.push_back(std::move(text));
  // Returning here means the text is queued, not sent. If A is writing while B calls send, B
  // returns at once and A's loop writes B's text next.
  if (connection->writing) co_return;  // the coroutine that is writing sends it too
  connection->writing = true;
  while (!connection->outbox.empty() && !connection->failure) {
    // asio::buffer refers to the characters without owning them, so the string stays in this frame
    // until the write completes.
    const std::string message = std::move(connection->outbox.front());
    connection->outbox.pop_front();
    const auto [error, size] = co_await connection->ws.async_write(asio::buffer(message), use_tuple);
    if (error) connection->end(fmt::format("Failed to send to OBS Studio: {}", error.message()));
  }
  // Texts left over after a failure are dropped; the requests they belong to have already been
  // woken by end.
  connection->outbox.clear();
  connection->writing = false;
}

// Builds the answer to Hello from its "d" object. Without an authentication object the password is
// not used at all; with one, both challenge and salt must be strings, or the exception ends the
// connection through the reader.
std::string identify_message(const json& hello, const std::string& password) {
  json identify = {{"op", IDENTIFY}, {"d", {{"rpcVersion", 1}, {"ignoreNonFatalRequestChecks", false}}}};
  const auto authentication = hello.find("authentication");
  if (authentication != hello.end() && authentication->is_object()) {
    const auto challenge = authentication->find("challenge");
    const auto salt = authentication->find("salt");
    if (challenge == authentication->end() || salt == authentication->end() || !challenge->is_string() ||
        !salt->is_string()) {
      throw ConnectionError("OBS Studio sent a Hello with a malformed authentication.");
    }
    // Salt goes before challenge. All three parameters are string views, so swapped arguments
    // would compile and yield a wrong hash.
    identify["d"]["authentication"] =
        authentication_string(password, salt->get_ref<const std::string&>(), challenge->get_ref<const std::string&>());
  }
  return identify.dump();
}

// After a close frame the stream keeps the peer's code and reason, which say more than the error
// code: a refused password shows up here as code 4009.
std::string describe_end(const websocket::stream<beast::tcp_stream>& ws, const beast::error_code& error) {
  if (error == websocket::error::closed) {
    const websocket::close_reason& reason = ws.reason();
    return fmt::format("OBS Studio closed the connection with code {}: {}", static_cast<int>(reason.code),
                       std::string_view(reason.reason.data(), reason.reason.size()));
  }
  return fmt::format("The connection to OBS Studio was lost: {}", error.message());
}

// Handles one message; false when it is not obs-websocket JSON (the connection is then ended).
asio::awaitable<bool> dispatch(const std::shared_ptr<Connection>& connection, json& message,
                               const std::string& password) {
  if (!message.is_object()) co_return false;
  const auto op = message.find("op");
  const auto data = message.find("d");
  if (op == message.end() || !op->is_number_integer() || data == message.end() || !data->is_object()) {
    co_return false;
  }
  switch (op->get<int>()) {
    case HELLO: {
      std::string identify = identify_message(*data, password);
      co_await send(connection, std::move(identify));
      break;
    }
    case IDENTIFIED:
      connection->mark_identified();
      break;
    case REQUEST_RESPONSE: {
      const auto id = data->find("requestId");
      if (id == data->end() || !id->is_string()) co_return false;
      const auto request = connection->pending.find(id->get_ref<const std::string&>());
      if (request == connection->pending.end()) {
        // Typically the reply to a request that has already timed out.
        spdlog::debug("Ignore the reply to request {}, which nobody awaits.", id->get_ref<const std::string&>());
        break;
      }
      // The id iterator refers into the object moved here, so it must not be used after this line.
      request->second->reply = std::move(*data);  // the image data is megabytes: move, never copy
      // The reply is stored before the wake-up. If the timer has just expired by itself, the
      // cancel does nothing, yet request still finds the reply.
      request->second->timer.cancel();
      break;
    }
    default:
      break;  // events and opcodes this client does not use
  }
  co_return true;
}

// Reads and handles the messages of one connection; fails with what ended it.
asio::awaitable<void> receive_until_end(const std::shared_ptr<Connection>& connection, const std::string& password) {
  beast::flat_buffer buffer;
  for (;;) {
    const auto [read_error, size] = co_await connection->ws.async_read(buffer, use_tuple);
    if (read_error) throw ConnectionError(describe_end(connection->ws, read_error));
    if (!connection->ws.got_text()) throw ConnectionError("OBS Studio sent a binary message.");
    // The parsed message owns its data, so the buffer can be emptied right after. Text that is not
    // JSON gives a discarded value, which dispatch rejects because it is not an object.
    json message = parse_message({static_cast<const char*>(buffer.data().data()), buffer.size()});
    buffer.consume(buffer.size());
    const bool understood = co_await dispatch(connection, message, password);
    if (!understood) throw ConnectionError("OBS Studio sent a message that is not obs-websocket JSON.");
  }
}

// Reads every message of one connection until it ends, then ends it.
asio::awaitable<void> read_messages(std::shared_ptr<Connection> connection, std::string password) {
  // The connection and password are held by value in this frame because the coroutine outlives the
  // ensure_connection call that spawned it; receive_until_end can therefore take references.
  const support::Result<void> received = co_await support::capture(receive_until_end(connection, password));
  const std::exception_ptr error = received ? nullptr : received.error();
  // When failure is already set, the read error merely follows from the closed socket and is not
  // worth logging.
  if (!connection->failure) support::log_with_error(spdlog::level::debug, error, "The connection to OBS Studio ended.");
  connection->end(error);
}

asio::awaitable<void> open(Connection& connection, int port, const ObsClientOptions& options) {
  // Checked before the cast to 16 bits, which would turn 70000 into 4464 and connect to the wrong
  // port.
  if (port < 1 || port > 65535) throw std::invalid_argument(fmt::format("Invalid port {}.", port));
  auto& stream = beast::get_lowest_layer(connection.ws);
  stream.expires_after(options.handshake_timeout);
  co_await stream.async_connect(tcp::endpoint(asio::ip::address_v6::loopback(), static_cast<std::uint16_t>(port)),
                                asio::use_awaitable);
  stream.expires_never();  // the WebSocket stream has time-outs of its own
  websocket::stream_base::timeout timeouts{};
  // Connecting and the WebSocket handshake each get the full time, so with the default of 3 s
  // opening can take about 6 s.
  timeouts.handshake_timeout = options.handshake_timeout;
  // A quiet connection is normal between requests, so silence does not end it; request and
  // ensure_identified bring their own timers.
  timeouts.idle_timeout = websocket::stream_base::none();
  timeouts.keep_alive_pings = false;
  connection.ws.set_option(timeouts);
  connection.ws.set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
    request.set(beast::http::field::sec_websocket_protocol, "obswebsocket.json");
    request.set(beast::http::field::user_agent, "arenavox-sv");
  }));
  // A larger incoming message makes the read fail and so ends the connection, not just the request
  // it answers.
  connection.ws.read_message_max(options.max_message_size);
  connection.ws.text(true);
  co_await connection.ws.async_handshake(fmt::format("[::1]:{}", port), "/", asio::use_awaitable);
}

// Expects the "d" object of the reply and moves responseData out of it. A malformed status throws
// and fails this one request while the connection stays up. A well-formed status with result false
// is returned normally, for the caller to judge.
RequestResponse parse_response(json& reply) {
  const auto status = reply.find("requestStatus");
  if (status == reply.end() || !status->is_object()) {
    throw std::runtime_error("OBS Studio sent a reply without a request status.");
  }
  const auto result = status->find("result");
  const auto code = status->find("code");
  if (result == status->end() || !result->is_boolean() || code == status->end() || !code->is_number_integer()) {
    throw std::runtime_error("OBS Studio sent a reply with a malformed request status.");
  }
  RequestResponse response;
  response.status.result = result->get<bool>();
  response.status.code = code->get<int>();
  const auto comment = status->find("comment");
  if (comment != status->end() && comment->is_string()) response.status.comment = comment->get<std::string>();
  const auto data = reply.find("responseData");
  if (data != reply.end()) response.data = std::move(*data);
  return response;
}

std::string request_message(std::string_view type, const std::string& id, json data) {
  json message = {{"op", REQUEST}, {"d", {{"requestType", type}, {"requestId", id}}}};
  message["d"]["requestData"] = std::move(data);
  return message.dump();
}

}  // namespace

ObsClient::ObsClient(int port, std::string password, ObsClientOptions options)
    : port_(port), password_(std::move(password)), options_(options) {}

ObsClient::~ObsClient() {
  // The reader and calls in flight hold their own shared pointers, so the Connection survives
  // until they have resumed and seen the failure.
  if (connection_) connection_->end("The OBS Studio client was closed.");
}

asio::awaitable<bool> ObsClient::ensure_connection() {
  if (connection_) {
    // Calls still waiting on the old connection fail now instead of running into their time-outs.
    connection_->end("The connection to OBS Studio was replaced by a new one.");
    connection_.reset();
  }
  const auto executor = co_await asio::this_coro::executor;
  auto connection = std::make_shared<Connection>(executor);
  const support::Result<void> opened = co_await support::capture(open(*connection, port_, options_));
  if (!opened) {
    support::log_with_error(spdlog::level::debug, opened.error(), "Failed to connect to OBS Studio.");
    co_return false;
  }
  // Stored only after a successful open, so a failed attempt leaves the client without a
  // connection. True means the WebSocket is up; requests are still refused until Identified
  // arrives.
  connection_ = connection;
  asio::co_spawn(executor, read_messages(std::move(connection), password_), asio::detached);
  co_return true;
}

asio::awaitable<bool> ObsClient::ensure_identified(std::chrono::milliseconds timeout) {
  // A copy of its own keeps this call on the connection it started with, even if connection_ is
  // replaced during the wait.
  const auto connection = connection_;
  if (!connection) co_return false;
  asio::steady_timer deadline(connection->ws.get_executor(), timeout);
  connection->identification_waiters.push_back(&deadline);
  // Declared after the timer so that it runs first on exit, removing the pointer while the timer
  // still exists.
  const support::ScopeExit unregister([&] { std::erase(connection->identification_waiters, &deadline); });
  while (!connection->identified && !connection->failure) {
    const auto [error] = co_await deadline.async_wait(use_tuple);
    if (!error) break;  // expired; a cancellation means the state changed
  }
  // The flag decides, not the timer, so an Identified that arrives just as time runs out still
  // counts.
  co_return connection->identified;
}

// request_type is a view that is read again after suspension for the time-out message, so the
// caller must keep its characters alive until the call finishes.
asio::awaitable<RequestResponse> ObsClient::request(std::string_view request_type, json request_data,
                                                    std::chrono::milliseconds timeout) {
  const auto connection = connection_;
  if (!connection) throw ConnectionError("Not connected to OBS Studio.");
  if (connection->failure) std::rethrow_exception(connection->failure);
  if (!connection->identified) throw ConnectionError("The connection to OBS Studio is not identified.");
  // The counter belongs to the client and continues across reconnections: if the last id was "7",
  // the first request on a new connection is "8".
  const std::string id = std::to_string(next_request_id_++);
  // The clock starts before sending, so time spent in the outbox counts towards the time-out.
  PendingRequest pending{asio::steady_timer(connection->ws.get_executor(), timeout), std::nullopt};
  // Registered before sending, because the reply can arrive while send is still writing queued
  // texts.
  connection->pending.emplace(id, &pending);
  const support::ScopeExit unregister([&] { connection->pending.erase(id); });
  std::string message = request_message(request_type, id, std::move(request_data));
  co_await send(connection, std::move(message));
  // The state is tested before waiting: cancelling a timer nobody awaits yet has no effect, so a
  // reply or failure during send would otherwise go unnoticed until expiry.
  while (!pending.reply && !connection->failure) {
    const auto [error] = co_await pending.timer.async_wait(use_tuple);
    if (!error) break;  // expired
  }
  // A reply that made it through wins, even if the connection ended before this coroutine resumed.
  if (pending.reply) co_return parse_response(*pending.reply);
  if (connection->failure) std::rethrow_exception(connection->failure);
  // Only this request is given up. The connection stays usable, and dispatch ignores the late
  // reply because the id is no longer registered.
  throw RequestTimeout(fmt::format("No reply from OBS Studio to {} within {} ms.", request_type, timeout.count()));
}

asio::awaitable<std::vector<std::uint8_t>> ObsClient::get_source_screenshot(std::string source, int width, int height,
                                                                            std::chrono::milliseconds timeout,
                                                                            std::string image_format) {
  json data = {{"sourceName", source},
               {"imageFormat", image_format},
               {"imageWidth", width},
               {"imageHeight", height},
               {"imageCompressionQuality", 100}};
  const RequestResponse response = co_await request("GetSourceScreenshot", std::move(data), timeout);
  if (!response.status.result) {
    spdlog::debug("GetSourceScreenshot failed: result {}, code {}, comment \"{}\"", response.status.result,
                  response.status.code, response.status.comment);
    throw std::runtime_error(fmt::format("スクリーンショットの取得に失敗しました (映像ソース: {})", source));
  }
  // Points into response, which lives in this frame, so the megabytes of text are decoded without
  // another copy.
  const json* image_data = nullptr;
  if (response.data.is_object()) {
    const auto found = response.data.find("imageData");
    if (found != response.data.end() && found->is_string()) image_data = &*found;
  }
  if (image_data == nullptr) throw std::runtime_error("The reply to GetSourceScreenshot carries no imageData.");
  // Everything up to the first comma is skipped and the rest decoded: "data:image/jpg;base64,/9j/"
  // gives the bytes FF D8 FF. Text without a comma or with invalid Base64 throws
  // std::invalid_argument.
  co_return decode_image_data(image_data->get_ref<const std::string&>());
}

}  // namespace arenavox::clients::obs
