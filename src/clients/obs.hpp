#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

namespace arenavox::clients::obs {

namespace asio = boost::asio;

namespace detail {
struct Connection;
}
using json = nlohmann::json;

// A 1920×1080 JPEG of quality 100 in Base64 is several megabytes; leave ample room.
inline constexpr std::size_t DEFAULT_MAX_MESSAGE_SIZE = 64 * 1024 * 1024;

struct ObsClientOptions {
  std::size_t max_message_size = DEFAULT_MAX_MESSAGE_SIZE;
  std::chrono::seconds handshake_timeout{3};
};

// The outcome of one request as obs-websocket reports it.
struct RequestStatus {
  bool result = false;
  int code = 0;
  std::string comment;
};

struct RequestResponse {
  RequestStatus status;
  json data;  // responseData; null when the reply carries none
};

// The connection is gone or was never there (a drop, a close by the server, a broken message).
class ConnectionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// No reply arrived within the time-out.
class RequestTimeout : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One obs-websocket 5 client connection to OBS Studio on ws://[::1]:{port}.
//
// Connecting starts a reader on the caller's executor which answers Hello with Identify, marks
// the connection identified on Identified, hands each RequestResponse to the request with its
// requestId and ignores events and unknown messages. When the connection ends (a drop, a close
// by the server, a message that is not obs-websocket JSON), every waiting call fails at once.
// Used from one thread at a time (the thread that runs the event loop); needs no lock.
class ObsClient {
 public:
  ObsClient(int port, std::string password, ObsClientOptions options = {});
  ~ObsClient();
  ObsClient(const ObsClient&) = delete;
  ObsClient& operator=(const ObsClient&) = delete;

  // Opens a new connection, replacing any earlier one; false if that failed (logged).
  asio::awaitable<bool> ensure_connection();

  // Waits until the server has sent Identified, at most `timeout`; false on time-out or when the
  // connection ended first (for example closed with 4009, authentication failed).
  asio::awaitable<bool> ensure_identified(std::chrono::milliseconds timeout = std::chrono::seconds(3));

  // Sends one request and gives its reply; fails with ConnectionError or RequestTimeout.
  asio::awaitable<RequestResponse> request(std::string_view request_type, json request_data,
                                           std::chrono::milliseconds timeout);

  // One GetSourceScreenshot: the bytes of the encoded image. Fails on a failed request status
  // (with the user-facing message), a time-out, a lost connection or malformed imageData.
  asio::awaitable<std::vector<std::uint8_t>> get_source_screenshot(
      std::string source, int width = 1920, int height = 1080,
      std::chrono::milliseconds timeout = std::chrono::seconds(3), std::string image_format = "jpg");

 private:
  int port_;
  std::string password_;  // a secret: only used to compute the authentication string
  ObsClientOptions options_;
  std::shared_ptr<detail::Connection> connection_;
  std::uint64_t next_request_id_ = 1;
};

}  // namespace arenavox::clients::obs
