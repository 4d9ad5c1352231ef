#include "clients/obs.hpp"

#include <algorithm>
#include <array>
#include <cstring>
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
#include <openssl/evp.h>
#include <spdlog/spdlog.h>

#include "support/logging.hpp"
#include "support/scope.hpp"

namespace arenavox::clients::obs {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;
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
  std::unordered_map<std::string, PendingRequest*> pending;
  std::vector<asio::steady_timer*> identification_waiters;
  std::deque<std::string> outbox;  // a WebSocket stream allows one write at a time
  bool writing = false;

  // Ends the connection with `error` and wakes every waiting call; the first error stays.
  void end(std::exception_ptr error) {
    if (failure) return;
    failure = std::move(error);
    identified = false;
    beast::error_code ignored;
    beast::get_lowest_layer(ws).socket().close(ignored);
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

std::vector<std::uint8_t> sha256(std::string_view data) {
  std::vector<std::uint8_t> digest(EVP_MAX_MD_SIZE);
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 failed");
  }
  digest.resize(size);
  return digest;
}

std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Sends one text message; queued behind a write in progress. A failed write ends the connection.
asio::awaitable<void> send(std::shared_ptr<Connection> connection, std::string text) {
  connection->outbox.push_back(std::move(text));
  if (connection->writing) co_return;  // the coroutine that is writing sends it too
  connection->writing = true;
  while (!connection->outbox.empty() && !connection->failure) {
    const std::string message = std::move(connection->outbox.front());
    connection->outbox.pop_front();
    const auto [error, size] = co_await connection->ws.async_write(asio::buffer(message), use_tuple);
    if (error) connection->end(fmt::format("Failed to send to OBS Studio: {}", error.message()));
  }
  connection->outbox.clear();
  connection->writing = false;
}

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
    identify["d"]["authentication"] =
        authentication_string(password, salt->get_ref<const std::string&>(), challenge->get_ref<const std::string&>());
  }
  return identify.dump();
}

std::string describe_end(const websocket::stream<beast::tcp_stream>& ws, const beast::error_code& error) {
  if (error == websocket::error::closed) {
    const websocket::close_reason& reason = ws.reason();
    return fmt::format("OBS Studio closed the connection with code {}: {}", static_cast<int>(reason.code),
                       std::string_view(reason.reason.data(), reason.reason.size()));
  }
  return fmt::format("The connection to OBS Studio was lost: {}", error.message());
}

// The end of the JSON string whose opening quote is at `open`: the index of its closing quote,
// or npos when the text ends first. memchr finds quotes fast even in megabytes of Base64.
std::size_t string_end(std::string_view text, std::size_t open) {
  std::size_t at = open + 1;
  for (;;) {
    const void* found = std::memchr(text.data() + at, '"', text.size() - at);
    if (found == nullptr) return std::string_view::npos;
    const auto quote = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
    std::size_t backslashes = 0;
    while (quote - backslashes > open + 1 && text[quote - backslashes - 1] == '\\') ++backslashes;
    if (backslashes % 2 == 0) return quote;
    at = quote + 1;
  }
}

// Where the value of the one "imageData" key of a message lies, when it is a string without
// escapes (Base64 and data-URI characters need none); nullopt otherwise.
std::optional<std::pair<std::size_t, std::size_t>> find_image_data(std::string_view text) {
  constexpr std::string_view KEY = "imageData";
  std::optional<std::pair<std::size_t, std::size_t>> value;
  int keys = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '"') continue;
    const std::size_t end = string_end(text, at);
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view content = text.substr(at + 1, end - at - 1);
    at = end;
    if (content != KEY) continue;
    std::size_t next = text.find_first_not_of(" \t\r\n", end + 1);
    if (next == std::string_view::npos || text[next] != ':') continue;  // a value, not a key
    ++keys;
    next = text.find_first_not_of(" \t\r\n", next + 1);
    if (next == std::string_view::npos || text[next] != '"') return std::nullopt;
    const std::size_t value_end = string_end(text, next);
    if (value_end == std::string_view::npos) return std::nullopt;
    if (std::memchr(text.data() + next + 1, '\\', value_end - next - 1) != nullptr) return std::nullopt;
    value = {next + 1, value_end};
    at = value_end;
  }
  if (keys != 1) return std::nullopt;
  return value;
}

// Parses one message; discarded when it is not JSON. A general JSON parser reads a string one
// character at a time, which for a screenshot reply of megabytes costs more than decoding the
// image. So the image string is cut out first, the small rest parsed, and the string put back
// in its place; any message that does not fit that pattern exactly is parsed as a whole.
json parse_cutting_image_data(std::string_view text) {
  constexpr std::size_t WORTH_CUTTING = 64 * 1024;
  const auto image_data = find_image_data(text);
  if (image_data && image_data->second - image_data->first >= WORTH_CUTTING) {
    std::string rest;
    rest.reserve(text.size() - (image_data->second - image_data->first));
    rest.append(text.substr(0, image_data->first)).append(text.substr(image_data->second));
    json message = json::parse(rest, nullptr, false);
    json* slot = nullptr;
    if (message.is_object() && message.contains("d") && message["d"].is_object()) {
      json& data = message["d"];
      if (data.contains("responseData") && data["responseData"].is_object()) {
        json& response = data["responseData"];
        if (response.contains("imageData") && response["imageData"] == "") slot = &response["imageData"];
      }
    }
    if (slot != nullptr) {
      *slot = std::string(text.substr(image_data->first, image_data->second - image_data->first));
      return message;
    }
  }
  return json::parse(text, nullptr, false);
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
      request->second->reply = std::move(*data);  // the image data is megabytes: move, never copy
      request->second->timer.cancel();
      break;
    }
    default:
      break;  // events and opcodes this client does not use
  }
  co_return true;
}

// Reads every message of one connection until it ends.
asio::awaitable<void> read_messages(std::shared_ptr<Connection> connection, std::string password) {
  beast::flat_buffer buffer;
  std::exception_ptr error;
  try {
    for (;;) {
      const auto [read_error, size] = co_await connection->ws.async_read(buffer, use_tuple);
      if (read_error) {
        error = std::make_exception_ptr(ConnectionError(describe_end(connection->ws, read_error)));
        break;
      }
      if (!connection->ws.got_text()) {
        error = std::make_exception_ptr(ConnectionError("OBS Studio sent a binary message."));
        break;
      }
      json message = parse_message({static_cast<const char*>(buffer.data().data()), buffer.size()});
      buffer.consume(buffer.size());
      const bool understood = co_await dispatch(connection, message, password);
      if (!understood) {
        error = std::make_exception_ptr(ConnectionError("OBS Studio sent a message that is not obs-websocket JSON."));
        break;
      }
    }
  } catch (...) {
    error = std::current_exception();
  }
  if (!connection->failure) support::log_with_error(spdlog::level::debug, error, "The connection to OBS Studio ended.");
  connection->end(error);
}

asio::awaitable<void> open(Connection& connection, int port, const ObsClientOptions& options) {
  if (port < 1 || port > 65535) throw std::invalid_argument(fmt::format("Invalid port {}.", port));
  auto& stream = beast::get_lowest_layer(connection.ws);
  stream.expires_after(options.handshake_timeout);
  co_await stream.async_connect(tcp::endpoint(asio::ip::address_v6::loopback(), static_cast<std::uint16_t>(port)),
                                asio::use_awaitable);
  stream.expires_never();  // the WebSocket stream has time-outs of its own
  websocket::stream_base::timeout timeouts{};
  timeouts.handshake_timeout = options.handshake_timeout;
  timeouts.idle_timeout = websocket::stream_base::none();
  timeouts.keep_alive_pings = false;
  connection.ws.set_option(timeouts);
  connection.ws.set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
    request.set(beast::http::field::sec_websocket_protocol, "obswebsocket.json");
    request.set(beast::http::field::user_agent, "arenavox-sv");
  }));
  connection.ws.read_message_max(options.max_message_size);
  connection.ws.text(true);
  co_await connection.ws.async_handshake(fmt::format("[::1]:{}", port), "/", asio::use_awaitable);
}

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

// Base64 by table lookup. A screenshot is megabytes of Base64, so a group of four characters
// costs four lookups, three ORs and no branch: each character's table holds its six bits already
// in their place among the group's three bytes (first byte lowest), and every byte that is not
// Base64 ('=' too: padding is handled apart) sets bit 24 instead, checked once at the end.
constexpr std::uint32_t INVALID_CHARACTER = 1U << 24;

using Base64Table = std::array<std::uint32_t, 256>;

// The table for the character at `position` (0–3) of a group.
constexpr Base64Table make_base64_table(int position) {
  constexpr std::string_view ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  Base64Table table{};
  table.fill(INVALID_CHARACTER);
  for (std::uint32_t value = 0; value < ALPHABET.size(); ++value) {
    const std::uint32_t group = value << (18 - 6 * position);  // the group's 24 bits, big-endian
    // Bytes reversed, so that bits 0–7 hold the first byte, 8–15 the second, 16–23 the third.
    table[static_cast<unsigned char>(ALPHABET[value])] = (group >> 16 & 0xFF) | (group & 0xFF00) | (group & 0xFF) << 16;
  }
  return table;
}

constexpr std::array<Base64Table, 4> BASE64_TABLES = {make_base64_table(0), make_base64_table(1), make_base64_table(2),
                                                      make_base64_table(3)};

// Four characters into three bytes; the result has INVALID_CHARACTER set when one is not Base64.
inline std::uint32_t decode_base64_group(const char* in, std::uint8_t* out) {
  const auto at = [in](int i) { return BASE64_TABLES[i][static_cast<unsigned char>(in[i])]; };
  const std::uint32_t bytes = at(0) | at(1) | at(2) | at(3);
  out[0] = static_cast<std::uint8_t>(bytes);
  out[1] = static_cast<std::uint8_t>(bytes >> 8);
  out[2] = static_cast<std::uint8_t>(bytes >> 16);
  return bytes;
}

}  // namespace

ObsClient::ObsClient(int port, std::string password, ObsClientOptions options)
    : port_(port), password_(std::move(password)), options_(options) {}

ObsClient::~ObsClient() {
  if (connection_) connection_->end("The OBS Studio client was closed.");
}

asio::awaitable<bool> ObsClient::ensure_connection() {
  if (connection_) {
    connection_->end("The connection to OBS Studio was replaced by a new one.");
    connection_.reset();
  }
  const auto executor = co_await asio::this_coro::executor;
  auto connection = std::make_shared<Connection>(executor);
  std::exception_ptr error;
  try {
    co_await open(*connection, port_, options_);
  } catch (...) {
    error = std::current_exception();
  }
  if (error) {
    support::log_with_error(spdlog::level::debug, error, "Failed to connect to OBS Studio.");
    co_return false;
  }
  connection_ = connection;
  asio::co_spawn(executor, read_messages(std::move(connection), password_), asio::detached);
  co_return true;
}

asio::awaitable<bool> ObsClient::ensure_identified(int timeout) {
  const auto connection = connection_;
  if (!connection) co_return false;
  asio::steady_timer deadline(connection->ws.get_executor(), std::chrono::seconds(timeout));
  connection->identification_waiters.push_back(&deadline);
  const support::ScopeExit unregister([&] { std::erase(connection->identification_waiters, &deadline); });
  while (!connection->identified && !connection->failure) {
    const auto [error] = co_await deadline.async_wait(use_tuple);
    if (!error) break;  // expired; a cancellation means the state changed
  }
  co_return connection->identified;
}

asio::awaitable<RequestResponse> ObsClient::request(std::string_view request_type, json request_data,
                                                    std::chrono::milliseconds timeout) {
  const auto connection = connection_;
  if (!connection) throw ConnectionError("Not connected to OBS Studio.");
  if (connection->failure) std::rethrow_exception(connection->failure);
  if (!connection->identified) throw ConnectionError("The connection to OBS Studio is not identified.");
  const std::string id = std::to_string(next_request_id_++);
  PendingRequest pending{asio::steady_timer(connection->ws.get_executor(), timeout), std::nullopt};
  connection->pending.emplace(id, &pending);
  const support::ScopeExit unregister([&] { connection->pending.erase(id); });
  std::string message = request_message(request_type, id, std::move(request_data));
  co_await send(connection, std::move(message));
  while (!pending.reply && !connection->failure) {
    const auto [error] = co_await pending.timer.async_wait(use_tuple);
    if (!error) break;  // expired
  }
  if (pending.reply) co_return parse_response(*pending.reply);
  if (connection->failure) std::rethrow_exception(connection->failure);
  throw RequestTimeout(fmt::format("No reply from OBS Studio to {} within {} ms.", request_type, timeout.count()));
}

asio::awaitable<std::vector<std::uint8_t>> ObsClient::get_source_screenshot(std::string source, int width, int height,
                                                                            int timeout, std::string image_format) {
  json data = {{"sourceName", source},
               {"imageFormat", image_format},
               {"imageWidth", width},
               {"imageHeight", height},
               {"imageCompressionQuality", 100}};
  const RequestResponse response =
      co_await request("GetSourceScreenshot", std::move(data), std::chrono::seconds(timeout));
  if (!response.status.result) {
    spdlog::debug("GetSourceScreenshot failed: result {}, code {}, comment \"{}\"", response.status.result,
                  response.status.code, response.status.comment);
    throw std::runtime_error(fmt::format("スクリーンショットの取得に失敗しました (映像ソース: {})", source));
  }
  const json* image_data = nullptr;
  if (response.data.is_object()) {
    const auto found = response.data.find("imageData");
    if (found != response.data.end() && found->is_string()) image_data = &*found;
  }
  if (image_data == nullptr) throw std::runtime_error("The reply to GetSourceScreenshot carries no imageData.");
  co_return decode_image_data(image_data->get_ref<const std::string&>());
}

json parse_message(std::string_view text) { return parse_cutting_image_data(text); }

std::string authentication_string(std::string_view password, std::string_view salt, std::string_view challenge) {
  const std::string secret = encode_base64(as_text(sha256(std::string(password) + std::string(salt))));
  return encode_base64(as_text(sha256(secret + std::string(challenge))));
}

std::vector<std::uint8_t> decode_image_data(std::string_view image_data) {
  const auto comma = image_data.find(',');
  if (comma == std::string_view::npos) throw std::invalid_argument("imageData is not a data URI: it has no comma.");
  return decode_base64(image_data.substr(comma + 1));
}

std::vector<std::uint8_t> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) throw std::invalid_argument("Base64 text whose length is not a multiple of 4.");
  if (text.empty()) return {};
  const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
  const std::size_t groups = text.size() / 4;
  std::vector<std::uint8_t> bytes(groups * 3 - padding);
  // The last group with its padding read as 'A' (zero bits); the bytes those make are dropped.
  std::array<char, 4> last{};
  std::copy(text.end() - 4, text.end(), last.begin());
  std::fill(last.end() - static_cast<std::ptrdiff_t>(padding), last.end(), 'A');
  std::uint8_t* out = bytes.data();
  std::uint32_t seen = 0;
  for (std::size_t group = 0; group + 1 < groups; ++group, out += 3) seen |= decode_base64_group(&text[group * 4], out);
  std::array<std::uint8_t, 3> tail{};
  seen |= decode_base64_group(last.data(), tail.data());
  std::copy_n(tail.begin(), 3 - padding, out);
  if ((seen & INVALID_CHARACTER) != 0) throw std::invalid_argument("Invalid Base64 text.");
  return bytes;
}

std::string encode_base64(std::string_view bytes) {
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int size =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(size));
  return text;
}

}  // namespace arenavox::clients::obs
