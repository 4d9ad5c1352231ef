/*
 * Runs a simulated obs-websocket 5 server on the IPv6 loopback address, which answers
 * GetSourceScreenshot requests and can spoil its answers on demand. One thread runs the event
 * loop: accept starts a serve coroutine per connection, which goes through handshake and converse,
 * and each request passes through respond, check, capture and send_screenshot to send. The
 * acceptor and sessions belong to that thread, so stop and start post their work to it through
 * run. Sources, queued faults and the log of served screens are shared with callers under the
 * mutex, and the two counters are atomic.
 */
#include "sim/obs_server.hpp"

#include <algorithm>
#include <atomic>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "clients/obs_wire.hpp"
#include "support/scope.hpp"

namespace arenavox::sim {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using json = nlohmann::json;
// Awaiting with this gives the error as a value, for places where a failed operation is an
// ordinary end. Plain use_awaitable throws instead, which serve catches.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

namespace {

// obs-websocket 5 close codes and request status codes (the ones this server uses).
enum CloseCode : std::uint16_t {
  MESSAGE_DECODE_ERROR = 4002,
  MISSING_DATA_FIELD = 4003,
  UNKNOWN_OP_CODE = 4006,
  NOT_IDENTIFIED = 4007,
  ALREADY_IDENTIFIED = 4008,
  AUTHENTICATION_FAILED = 4009,
  UNSUPPORTED_RPC_VERSION = 4010,
};

enum StatusCode : int {
  SUCCESS = 100,
  MISSING_REQUEST_TYPE = 203,
  UNKNOWN_REQUEST_TYPE = 204,
  MISSING_REQUEST_FIELD = 300,
  INVALID_REQUEST_FIELD = 400,
  INVALID_REQUEST_FIELD_TYPE = 401,
  REQUEST_FIELD_OUT_OF_RANGE = 402,
  RESOURCE_NOT_FOUND = 600,
  REQUEST_PROCESSING_FAILED = 702,
};

std::string base64(const unsigned char* bytes, std::size_t size) {
  // Four characters for every three bytes begun, and one more for the NUL that EVP_EncodeBlock
  // writes. A 32-byte digest needs 4 * 11 + 1 = 45, and the resize below cuts that to the 44
  // written.
  std::string text(4 * ((size + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes, static_cast<int>(size));
  text.resize(static_cast<std::size_t>(written));
  return text;
}

std::string base64(std::string_view bytes) {
  return base64(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::string base64_of_sha256(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr);
  return base64(digest, size);
}

std::string random_base64(std::size_t size) {
  std::vector<unsigned char> bytes(size);
  RAND_bytes(bytes.data(), static_cast<int>(size));
  return base64(bytes.data(), size);
}

struct Status {
  int code = SUCCESS;
  std::string comment;
};

// A message to send: the whole text, or (for TRUNCATED_MESSAGE) half of its frame and a drop.
struct Outgoing {
  std::string text;
  bool truncate = false;
};

// One connection, held by shared_ptr so that it outlives any coroutine still using it, such as a
// late reply. `ended` is set by drop and by close, and stops both the reading loop and the sending
// loop.
struct Session {
  explicit Session(tcp::socket socket) : ws(std::move(socket)) {}

  websocket::stream<beast::tcp_stream> ws;
  std::deque<Outgoing> outbox;
  bool writing = false;
  bool identified = false;
  bool ended = false;

  // Cuts the TCP connection without a WebSocket close. A read or write under way then finishes
  // with an error, which ends its coroutine. Calling it again does no harm, since errors are
  // ignored.
  void drop() {
    ended = true;
    beast::error_code ignored;
    beast::get_lowest_layer(ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws).socket().close(ignored);
  }
};

// Sends one text message, queued behind a write in progress (a stream allows one at a time).
asio::awaitable<void> send(std::shared_ptr<Session> session, std::string text, bool truncate = false) {
  session->outbox.push_back(Outgoing{std::move(text), truncate});
  // The coroutine already writing will send the text just queued, so returning from send doesn't
  // mean that the message has gone out. No lock is needed, as there is no suspension between this
  // test and setting the flag, and all sessions run on one thread.
  if (session->writing) co_return;
  session->writing = true;
  while (!session->outbox.empty() && !session->ended) {
    const Outgoing next = std::move(session->outbox.front());
    session->outbox.pop_front();
    if (next.truncate) {
      // The false marks the message as unfinished, so the peer is left waiting for a rest that the
      // drop then cuts off.
      const auto [error, size] =
          co_await session->ws.async_write_some(false, asio::buffer(next.text.data(), next.text.size() / 2), use_tuple);
      (void)error;
      session->drop();
      break;
    }
    const auto [error, size] = co_await session->ws.async_write(asio::buffer(next.text), use_tuple);
    if (error) session->drop();
  }
  // Whatever is still queued when the session has ended is thrown away. `writing` must be cleared
  // last on every way out of the loop, or later messages would be queued and not sent.
  session->outbox.clear();
  session->writing = false;
}

// Screenshots keep the source's aspect ratio and fit inside the requested size, as OBS does.
cv::Size scaled_size(cv::Size source, int width, int height) {
  // The smaller ratio makes both sides fit: 1920 × 1080 into 1280 × 1280 takes 1280 / 1920 and
  // gives 1280 × 720. The sizes are rounded, and held at 1 or more for very long, thin sources.
  const double ratio = std::min(static_cast<double>(width) / source.width, static_cast<double>(height) / source.height);
  return {std::max(1, static_cast<int>(source.width * ratio + 0.5)),
          std::max(1, static_cast<int>(source.height * ratio + 0.5))};
}

const std::set<std::string, std::less<>> IMAGE_FORMATS = {"jpg", "jpeg", "png", "bmp"};

}  // namespace

struct ObsServer::State {
  // A source has either a fixed frame or one of the three providers. set_source puts a whole new
  // Source in place, so the cached image goes with the old one.
  struct Source {
    FrameProvider provider;
    ScreenProvider screen_provider;
    cv::Mat frame;
    EncodedScreenProvider encoded_provider;
    std::string cached_key;  // size, format and quality of cached_uri
    std::shared_ptr<const std::string> cached_uri;
  };

  // The defaults stand for fields the request leaves out: 0 keeps the frame's own size, and -1
  // leaves the quality to the encoder.
  struct Screenshot {
    std::string source;
    std::string format;
    int width = 0;
    int height = 0;
    int quality = -1;
  };

  explicit State(ObsServerOptions options) : options(std::move(options)) {}

  ObsServerOptions options;
  // Optional so that the destructor can destroy the loop, and the coroutines suspended in it,
  // ahead of the other members.
  std::optional<asio::io_context> loop{std::in_place, 1};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::thread thread;
  // Zero lets the system choose a port at the first listen. The chosen number is kept here, so a
  // later start opens the same port again.
  std::uint16_t port = 0;

  // Touched by the server's thread only.
  std::shared_ptr<tcp::acceptor> acceptor;
  std::set<std::shared_ptr<Session>> sessions;

  std::atomic<int> connections{0};
  std::atomic<int> screenshots{0};

  std::mutex mutex;  // guards sources, faults and served
  std::map<std::string, Source, std::less<>> sources;
  std::deque<ObsFault> faults;
  std::vector<ScreenServed> served;

  // Runs `action` on the server's thread and waits for it, rethrowing its error.
  template <typename Action>
  void run(Action action) {
    std::promise<void> done;
    // Capturing by reference works because the caller waits below until the action is done. For
    // the same reason run must not be called on the server's own thread: it would wait for a task
    // that can't begin until it returns.
    asio::post(*loop, [&] {
      try {
        action();
        done.set_value();
      } catch (...) {
        done.set_exception(std::current_exception());
      }
    });
    done.get_future().get();
  }

  void listen() {
    if (acceptor) return;
    // Kept in a local until bind and listen have succeeded, so that a failure leaves `acceptor`
    // null and start can be tried again.
    auto next = std::make_shared<tcp::acceptor>(*loop);
    next->open(tcp::v6());
    // Lets start bind the same port soon after stop, while old connections may still linger in the
    // system.
    next->set_option(tcp::acceptor::reuse_address(true));
    next->set_option(asio::ip::v6_only(true));
    next->bind({asio::ip::address_v6::loopback(), port});
    next->listen();
    port = next->local_endpoint().port();
    acceptor = next;
    asio::co_spawn(*loop, accept(next), asio::detached);
  }

  void close_all() {
    if (acceptor) {
      beast::error_code ignored;
      acceptor->close(ignored);
      acceptor.reset();
    }
    // drop closes the sockets but leaves the set alone, so the loop's iterators stay valid. Each
    // session erases itself later, when its serve coroutine ends.
    for (const auto& session : sessions) session->drop();
  }

  std::optional<ObsFault> next_fault() {
    const std::scoped_lock lock(mutex);
    if (faults.empty()) return std::nullopt;
    const ObsFault fault = faults.front();
    faults.pop_front();
    return fault;
  }

  // Holds its own reference to the listener, since close_all resets the member while this
  // coroutine may still be waiting on it.
  asio::awaitable<void> accept(std::shared_ptr<tcp::acceptor> listener) {
    for (;;) {
      auto [error, socket] = co_await listener->async_accept(use_tuple);
      // A closed listener ends the loop. Other errors concern a single connection attempt, so the
      // loop goes on to the next.
      if (error == asio::error::operation_aborted || !listener->is_open()) co_return;
      if (error) continue;
      ++connections;
      asio::co_spawn(*loop, serve(std::make_shared<Session>(std::move(socket))), asio::detached);
    }
  }

  asio::awaitable<void> serve(std::shared_ptr<Session> session) {
    sessions.insert(session);
    // Tidies up on every way out: a return, an exception, or the destruction of a suspended
    // coroutine with the loop. That last case needs `sessions` to be still alive.
    const support::ScopeExit forget([this, session] {
      session->drop();
      sessions.erase(session);
    });
    try {
      co_await handshake(*session);
      co_await converse(session);
    } catch (const std::exception&) {
      // A peer that went away or spoke no WebSocket: the session just ends.
    }
  }

  asio::awaitable<void> handshake(Session& session) {
    beast::flat_buffer buffer;
    http::request<http::string_body> upgrade;
    // The HTTP upgrade request is read by hand, so that its subprotocol header can be looked at
    // before the WebSocket is accepted. The response then names obswebsocket.json if the client
    // offered it.
    co_await http::async_read(session.ws.next_layer(), buffer, upgrade, asio::use_awaitable);
    const bool json_protocol =
        std::string_view(upgrade[http::field::sec_websocket_protocol]).find("obswebsocket.json") !=
        std::string_view::npos;
    session.ws.set_option(websocket::stream_base::decorator([json_protocol](websocket::response_type& response) {
      if (json_protocol) response.set(http::field::sec_websocket_protocol, "obswebsocket.json");
    }));
    session.ws.read_message_max(16 * 1024 * 1024);
    session.ws.text(true);
    session.ws.auto_fragment(false);  // OBS Studio sends every message as one frame
    co_await session.ws.async_accept(upgrade, asio::use_awaitable);
  }

  asio::awaitable<void> close(Session& session, std::uint16_t code, std::string reason) {
    // Set before the close handshake, so that a send loop in progress stops after its current
    // message and does not write behind the close frame.
    session.ended = true;
    const auto [error] = co_await session.ws.async_close(
        websocket::close_reason(static_cast<websocket::close_code>(code), reason), use_tuple);
    (void)error;
  }

  asio::awaitable<void> converse(std::shared_ptr<Session> session) {
    if (!options.sends_hello) {
      // A server that says nothing: it goes on reading and discarding until the connection fails,
      // so the client is left waiting for a Hello on an open connection.
      beast::flat_buffer ignored;
      for (;;) {
        const auto [error, size] = co_await session->ws.async_read(ignored, use_tuple);
        if (error) co_return;
        ignored.consume(ignored.size());
      }
    }
    std::string salt;
    std::string challenge;
    json hello = {{"obsWebSocketVersion", "5.1.0"}, {"rpcVersion", 1}};
    if (options.password) {
      // Fresh for each connection, so an authentication string worked out for one does not fit the
      // next.
      salt = random_base64(32);
      challenge = random_base64(32);
      hello["authentication"] = {{"challenge", challenge}, {"salt", salt}};
    }
    std::string hello_message = json{{"op", 0}, {"d", std::move(hello)}}.dump();
    co_await send(session, std::move(hello_message));
    beast::flat_buffer buffer;
    while (!session->ended) {
      const auto [error, size] = co_await session->ws.async_read(buffer, use_tuple);
      if (error) co_return;
      const std::string text = beast::buffers_to_string(buffer.data());
      buffer.consume(buffer.size());
      // With exceptions off, bad JSON gives a discarded value, so the client gets close code 4002
      // where a throw would just end the session.
      json message = json::parse(text, nullptr, false);
      if (message.is_discarded()) {
        co_await close(*session, MESSAGE_DECODE_ERROR, "Unable to decode JSON.");
        co_return;
      }
      if (!message.is_object() || !message.contains("op") || !message["op"].is_number_integer()) {
        co_await close(*session, MISSING_DATA_FIELD, "Your request is missing an `op`.");
        co_return;
      }
      if (!message.contains("d") || !message["d"].is_object()) {
        co_await close(*session, MISSING_DATA_FIELD, "Your request is missing a `d`.");
        co_return;
      }
      const int op = message["op"].get<int>();
      json& data = message["d"];
      // Comes before the switch, so a client that has not identified gets 4007 even for an op code
      // that is unknown.
      if (!session->identified && op != 1) {
        co_await close(*session, NOT_IDENTIFIED, "You attempted to send a non-Identify message while not identified.");
        co_return;
      }
      switch (op) {
        case 1: {  // Identify
          if (session->identified) {
            co_await close(*session, ALREADY_IDENTIFIED, "You are already Identified with the obs-websocket server.");
            co_return;
          }
          if (!data.contains("rpcVersion") || !data["rpcVersion"].is_number_integer()) {
            co_await close(*session, MISSING_DATA_FIELD, "You must specify an `rpcVersion`.");
            co_return;
          }
          if (data["rpcVersion"].get<int>() != 1) {
            co_await close(*session, UNSUPPORTED_RPC_VERSION, "Requested `rpcVersion` is not supported.");
            co_return;
          }
          if (options.password) {
            // The inner digest is turned into base64 text before the challenge is appended, and
            // the result is hashed and encoded again. The client must use the same order and
            // encoding to match.
            const std::string expected = base64_of_sha256(base64_of_sha256(*options.password + salt) + challenge);
            const bool authenticated = data.contains("authentication") && data["authentication"].is_string() &&
                                       data["authentication"].get<std::string>() == expected;
            if (!authenticated) {
              co_await close(*session, AUTHENTICATION_FAILED, "Authentication failed.");
              co_return;
            }
          }
          session->identified = true;
          co_await send(session, identified_message());
          break;
        }
        case 3:  // Reidentify
          // Nothing in the message is read or applied; it is just acknowledged.
          co_await send(session, identified_message());
          break;
        case 6:  // Request
          if (!data.contains("requestId")) {
            co_await close(*session, MISSING_DATA_FIELD, "Your request is missing a `requestId`.");
            co_return;
          }
          // Awaited, so the next message on this connection is not read until respond has
          // returned. A screenshot delay therefore holds up this client's later requests, but not
          // other connections.
          co_await respond(session, std::move(data));
          break;
        default:
          co_await close(*session, UNKNOWN_OP_CODE, fmt::format("Unknown OpCode: {}", op));
          co_return;
      }
    }
  }

  static std::string identified_message() { return json{{"op", 2}, {"d", {{"negotiatedRpcVersion", 1}}}}.dump(); }

  static json reply(const json& request, const Status& status, json response_data = nullptr) {
    json status_json = {{"result", status.code == SUCCESS}, {"code", status.code}};
    if (!status.comment.empty()) status_json["comment"] = status.comment;
    json data = {{"requestType", request.value("requestType", "")},
                 {"requestId", request["requestId"]},
                 {"requestStatus", std::move(status_json)}};
    if (!response_data.is_null()) data["responseData"] = std::move(response_data);
    return json{{"op", 7}, {"d", std::move(data)}};
  }

  // Checks the request's fields the way obs-websocket does; gives the failure, if any.
  static std::optional<Status> check(const json& request_data, Screenshot& screenshot) {
    const auto string_field = [&](const char* name, std::string& into) -> std::optional<Status> {
      if (!request_data.contains(name)) {
        return Status{MISSING_REQUEST_FIELD, fmt::format("Your request is missing the `{}` field.", name)};
      }
      if (!request_data[name].is_string()) {
        return Status{INVALID_REQUEST_FIELD_TYPE, fmt::format("The field value of `{}` must be a string.", name)};
      }
      into = request_data[name].get<std::string>();
      return std::nullopt;
    };
    const auto number_field = [&](const char* name, int minimum, int maximum, int& into) -> std::optional<Status> {
      if (!request_data.contains(name)) return std::nullopt;  // optional fields
      // Strictly an integer: 1280.0 is refused as the wrong type.
      if (!request_data[name].is_number_integer()) {
        return Status{INVALID_REQUEST_FIELD_TYPE, fmt::format("The field value of `{}` must be a number.", name)};
      }
      // Read as 64 bits and compared before narrowing, so that a number too large for int is
      // reported as out of range and not wrapped into it.
      const auto value = request_data[name].get<std::int64_t>();
      if (value < minimum || value > maximum) {
        return Status{REQUEST_FIELD_OUT_OF_RANGE,
                      fmt::format("The field value of `{}` is out of the range {}..{}.", name, minimum, maximum)};
      }
      into = static_cast<int>(value);
      return std::nullopt;
    };
    // respond passes null when the request has no requestData, which ends up here. The checks
    // below stop at the first failure, and the format's value comes last, so a request with a bad
    // width and an unknown format is told about the width.
    if (!request_data.is_object()) return Status{MISSING_REQUEST_FIELD, "Your request is missing `requestData`."};
    if (auto failure = string_field("sourceName", screenshot.source)) return failure;
    if (auto failure = string_field("imageFormat", screenshot.format)) return failure;
    if (auto failure = number_field("imageWidth", 8, 4096, screenshot.width)) return failure;
    if (auto failure = number_field("imageHeight", 8, 4096, screenshot.height)) return failure;
    if (auto failure = number_field("imageCompressionQuality", -1, 100, screenshot.quality)) return failure;
    if (!IMAGE_FORMATS.contains(screenshot.format)) {
      return Status{INVALID_REQUEST_FIELD, "Your specified image format is invalid or not supported by this system."};
    }
    return std::nullopt;
  }

  // The data URI of the source's screenshot, or the failure status.
  // `screen` is set to the name of the frame's screen when its source names them.
  std::variant<std::shared_ptr<const std::string>, Status> capture(const Screenshot& screenshot,
                                                                   std::optional<std::string>& screen) {
    FrameProvider provider;
    ScreenProvider screen_provider;
    EncodedScreenProvider encoded_provider;
    cv::Mat frame;
    std::string key;
    {
      // Held just long enough to look at the cache and copy what is needed. Providers and the
      // encoder run without it, so a provider may call set_source or inject without a deadlock.
      const std::scoped_lock lock(mutex);
      const auto source = sources.find(screenshot.source);
      if (source == sources.end()) {
        return Status{RESOURCE_NOT_FOUND, fmt::format("No source was found by the name of `{}`.", screenshot.source)};
      }
      // Built from the values as requested, for example "1280x720 jpg 80", or "0x0 png -1" when
      // the optional fields are left out.
      key = fmt::format("{}x{} {} {}", screenshot.width, screenshot.height, screenshot.format, screenshot.quality);
      if (source->second.cached_uri && source->second.cached_key == key) return source->second.cached_uri;
      provider = source->second.provider;
      screen_provider = source->second.screen_provider;
      encoded_provider = source->second.encoded_provider;
      frame = source->second.frame;
    }
    // A frame that a provider gives is encoded anew for each request; a fixed one once.
    const bool provided = provider || screen_provider || encoded_provider;
    const bool jpeg = screenshot.format == "jpg" || screenshot.format == "jpeg";
    if (encoded_provider) {
      EncodedScreen encoded = encoded_provider();
      screen = std::move(encoded.screen);
      if (!encoded.jpeg) return Status{REQUEST_PROCESSING_FAILED, "Failed to render screenshot."};
      // The provider's own JPEG is passed on byte for byte when the request agrees with it or
      // leaves the field out. If it was encoded at 1280 × 720 and quality 80, a jpg request for
      // 1280 × 720 without a quality gets those bytes, while a png or a width of 640 is decoded
      // and encoded again below.
      const bool as_encoded = jpeg && (screenshot.width <= 0 || screenshot.width == encoded.size.width) &&
                              (screenshot.height <= 0 || screenshot.height == encoded.size.height) &&
                              (screenshot.quality < 0 || screenshot.quality == encoded.quality);
      if (as_encoded) {
        return std::make_shared<const std::string>(fmt::format("data:image/{};base64,{}", screenshot.format,
                                                               base64(encoded.jpeg->data(), encoded.jpeg->size())));
      }
      frame = cv::imdecode(*encoded.jpeg, cv::IMREAD_COLOR);
    }
    if (provider) frame = provider();
    if (screen_provider) {
      NamedFrame named = screen_provider();
      frame = std::move(named.frame);
      screen = std::move(named.screen);
    }
    if (frame.empty()) return Status{REQUEST_PROCESSING_FAILED, "Failed to render screenshot."};
    cv::Mat scaled = frame;
    // A missing side counts as the frame's own: a width of 960 alone on 1920 × 1080 gives the
    // ratio min(0.5, 1) and so 960 × 540. Larger sizes enlarge the frame.
    const cv::Size size = scaled_size(frame.size(), screenshot.width > 0 ? screenshot.width : frame.cols,
                                      screenshot.height > 0 ? screenshot.height : frame.rows);
    // `scaled` shares the frame's pixels until here. As the size differs, resize allocates a new
    // image and leaves the source's own frame untouched.
    if (size != frame.size()) cv::resize(frame, scaled, size, 0, 0, cv::INTER_AREA);
    std::vector<int> parameters;
    if (jpeg && screenshot.quality >= 0) parameters = {cv::IMWRITE_JPEG_QUALITY, screenshot.quality};
    std::vector<unsigned char> encoded;
    // Both JPEG names use the one encoder, while the data URI keeps the name that was asked for.
    cv::imencode(jpeg ? ".jpg" : "." + screenshot.format, scaled, encoded, parameters);
    auto uri = std::make_shared<const std::string>(
        fmt::format("data:image/{};base64,{}", screenshot.format, base64(encoded.data(), encoded.size())));
    if (!provided) {
      const std::scoped_lock lock(mutex);
      const auto source = sources.find(screenshot.source);
      if (source != sources.end() && !source->second.provider && !source->second.screen_provider &&
          !source->second.encoded_provider) {
        source->second.cached_key = key;
        source->second.cached_uri = uri;
      }
    }
    return uri;
  }

  asio::awaitable<void> respond(std::shared_ptr<Session> session, json request) {
    const std::string type = request.contains("requestType") && request["requestType"].is_string()
                                 ? request["requestType"].get<std::string>()
                                 : std::string();
    if (type != "GetSourceScreenshot") {
      const Status status = type.empty() ? Status{MISSING_REQUEST_TYPE, "Your request is missing a `requestType`"}
                                         : Status{UNKNOWN_REQUEST_TYPE, "Your request type is not valid."};
      std::string text = reply(request, status).dump();
      co_await send(session, std::move(text));
      co_return;
    }
    // Counted before the fault and the checks, so dropped and refused requests are included.
    ++screenshots;
    // One fault is used up by each screenshot request, even if the request then fails its checks
    // and the fault has no effect.
    const std::optional<ObsFault> fault = next_fault();
    if (fault == ObsFault::DROP_CONNECTION) {
      session->drop();
      co_return;
    }
    if (options.screenshot_delay.count() > 0) {
      asio::steady_timer delay(*loop, options.screenshot_delay);
      // Suspends this coroutine alone; the thread goes on serving other sessions meanwhile.
      co_await delay.async_wait(use_tuple);
    }
    Screenshot screenshot;
    const json request_data = request.value("requestData", json(nullptr));
    std::optional<Status> failure = check(request_data, screenshot);
    std::shared_ptr<const std::string> uri;
    std::optional<std::string> screen;
    if (!failure) {
      auto captured = capture(screenshot, screen);
      if (auto* status = std::get_if<Status>(&captured)) {
        failure = *status;
      } else {
        uri = std::get<std::shared_ptr<const std::string>>(std::move(captured));
      }
    }
    // Applied after capture, so a provider has still been called and moves on as it would for a
    // good reply.
    if (!failure && fault == ObsFault::FAILING_STATUS)
      failure = Status{REQUEST_PROCESSING_FAILED, "Failed to render screenshot."};
    if (failure) {
      std::string text = reply(request, *failure).dump();
      co_await send(session, std::move(text));
      co_return;
    }
    // `uri` and `request` are passed by reference across suspensions. They stay alive because this
    // coroutine holds them until the call is done.
    co_await send_screenshot(session, request, *uri, screenshot.format, fault);
    // Logged after the sending step, so the time is that of the reply and not of the request.
    // Failed requests return earlier and leave no entry.
    if (screen) note_served(std::move(*screen));
  }

  void note_served(std::string screen) {
    const auto now = std::chrono::steady_clock::now();
    const std::scoped_lock lock(mutex);
    // Logs the first reply of a run of the same screen: replies showing A, A, B, A leave the
    // entries A, B, A.
    if (served.empty() || served.back().screen != screen) served.push_back({std::move(screen), now});
  }

  asio::awaitable<void> send_screenshot(std::shared_ptr<Session> session, const json& request, const std::string& uri,
                                        const std::string& format, std::optional<ObsFault> fault) {
    json data;
    // FAILING_STATUS stands for "no fault" here, as respond has already dealt with it, so it falls
    // to the default and sends the image unchanged.
    switch (fault.value_or(ObsFault::FAILING_STATUS)) {
      case ObsFault::IMAGE_DATA_WITHOUT_COMMA:
        data["imageData"] = uri.substr(uri.find(',') + 1);
        break;
      case ObsFault::UNDECODABLE_IMAGE:
        // Valid base64 whose bytes are no image, so that decoding the image fails. The next case
        // fails one step earlier, as * and ! are not in the base64 alphabet.
        data["imageData"] = fmt::format("data:image/{};base64,{}", format, base64("this is not an image at all"));
        break;
      case ObsFault::INVALID_BASE64:
        data["imageData"] = fmt::format("data:image/{};base64,{}", format, "not*base64!");
        break;
      default:
        data["imageData"] = uri;
        break;
    }
    if (fault == ObsFault::LARGE_REPLY) {
      // The same JPEG followed by zeros, which decoders ignore after its end marker.
      std::vector<std::uint8_t> padded = clients::obs::decode_image_data(uri);
      // The option counts base64 characters, four for three bytes: 8,000,000 becomes 6,000,000
      // bytes, which encode to 8,000,000 characters again. An image that is already larger is not
      // cut.
      padded.resize(std::max(padded.size(), options.large_reply_size / 4 * 3));
      data["imageData"] = fmt::format("data:image/{};base64,{}", format, base64(padded.data(), padded.size()));
    }
    std::string text = reply(request, {}, std::move(data)).dump();
    // Replaces the whole reply with JSON that breaks off in the middle of an object.
    if (fault == ObsFault::MALFORMED_JSON) text = R"({"op": 7, "d": {"requestId": )";
    if (fault == ObsFault::NOISE_BEFORE_REPLY) {
      // Sends an event and then a message with an unknown op code ahead of the real reply, which a
      // client has to skip to find its answer.
      co_await send(session, R"({"op": 5, "d": {"eventType": "CurrentProgramSceneChanged", "eventIntent": 4,)"
                             R"( "eventData": {"sceneName": "Battle"}}})");
      co_await send(session, R"({"op": 99, "d": {}})");
    }
    if (fault == ObsFault::LATE_REPLY) {
      // Started on its own and not awaited, so converse goes on reading and the answers to later
      // requests can overtake this one.
      asio::co_spawn(*loop, send_later(session, std::move(text)), asio::detached);
      co_return;
    }
    const bool truncate = fault == ObsFault::TRUNCATED_MESSAGE;
    co_await send(session, std::move(text), truncate);
  }

  asio::awaitable<void> send_later(std::shared_ptr<Session> session, std::string text) {
    asio::steady_timer delay(*loop, options.late_reply_delay);
    co_await delay.async_wait(use_tuple);
    // If the session has ended during the wait, send discards the text.
    co_await send(session, std::move(text));
  }
};

ObsServer::ObsServer(ObsServerOptions options) : state_(std::make_unique<State>(std::move(options))) {
  // Keeps loop->run() from returning when nothing is pending, as after stop has closed everything.
  // Without it the thread would end, and the next start would wait for ever.
  state_->work.emplace(state_->loop->get_executor());
  state_->listen();  // before the thread starts, so that port() is known at once
  // The thread uses a plain pointer to the state, which stays valid because the destructor joins
  // the thread before the state goes.
  state_->thread = std::thread([state = state_.get()] { state->loop->run(); });
}

ObsServer::~ObsServer() {
  // The order matters: the sockets are closed on the server's thread while the loop still runs,
  // and the thread is joined before the loop is destroyed.
  state_->run([this] { state_->close_all(); });
  state_->work.reset();
  // Returns from run without waiting for timers, so a long reply delay does not hold up
  // destruction.
  state_->loop->stop();
  state_->thread.join();
  // Coroutines still suspended (a late reply, say) are destroyed here, while the state they
  // refer to is still alive.
  state_->loop.reset();
}

std::uint16_t ObsServer::port() const { return state_->port; }

void ObsServer::set_source(const std::string& name, cv::Mat frame) {
  const std::scoped_lock lock(state_->mutex);
  State::Source source;
  // A cv::Mat shares its pixels with the caller's copies. To show a changed picture, call
  // set_source again, since an image already encoded is reused.
  source.frame = std::move(frame);
  state_->sources[name] = std::move(source);
}

void ObsServer::set_source(const std::string& name, FrameProvider provider) {
  const std::scoped_lock lock(state_->mutex);
  State::Source source;
  // The provider is called on the server's thread, once for each screenshot request that passes
  // the checks. It must not call stop or start, which would wait for that same thread, and it must
  // guard any data it shares with others.
  source.provider = std::move(provider);
  state_->sources[name] = std::move(source);
}

void ObsServer::set_source(const std::string& name, ScreenProvider provider) {
  const std::scoped_lock lock(state_->mutex);
  State::Source source;
  source.screen_provider = std::move(provider);
  state_->sources[name] = std::move(source);
}

void ObsServer::set_source(const std::string& name, EncodedScreenProvider provider) {
  const std::scoped_lock lock(state_->mutex);
  State::Source source;
  source.encoded_provider = std::move(provider);
  state_->sources[name] = std::move(source);
}

std::vector<ScreenServed> ObsServer::screens_served() const {
  const std::scoped_lock lock(state_->mutex);
  return state_->served;
}

void ObsServer::inject(ObsFault fault, int times) {
  const std::scoped_lock lock(state_->mutex);
  // Faults are used in the order they were added, one per screenshot request. A count of zero or
  // less adds none.
  for (int i = 0; i < times; ++i) state_->faults.push_back(fault);
}

void ObsServer::stop() {
  // Cuts all connections and closes the port before returning. Sources, unused faults, counters
  // and the log of served screens are kept for the next start.
  state_->run([this] { state_->close_all(); });
}

void ObsServer::start() {
  // Does nothing if the server is already listening.
  state_->run([this] { state_->listen(); });
}

// Counts TCP connections, including those that fail the WebSocket handshake or authentication.
int ObsServer::connections_accepted() const { return state_->connections.load(); }

int ObsServer::screenshot_requests() const { return state_->screenshots.load(); }

}  // namespace arenavox::sim
