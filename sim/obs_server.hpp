#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace arenavox::sim {

// Gives the frame to capture, on the server's thread, once per screenshot request.
using FrameProvider = std::function<cv::Mat()>;

// A frame with the name of the screen it shows (a scenario stretch's label, say).
struct NamedFrame {
  std::string screen;
  cv::Mat frame;
};
using ScreenProvider = std::function<NamedFrame()>;

// A screenshot encoded beforehand, as OBS Studio would send it, with the name of its screen.
struct EncodedScreen {
  std::string screen;
  std::shared_ptr<const std::vector<std::uint8_t>> jpeg;  // null: nothing to serve
  cv::Size size;
  int quality = 100;
};
using EncodedScreenProvider = std::function<EncodedScreen()>;

// When a screen began to be served: the time its first screenshot reply had been written to
// the connection, after screenshots of another screen (or none). With the time each /talk
// arrived at the Bouyomi-chan stand-in, it says how long after a screen appeared its text was
// spoken.
struct ScreenServed {
  std::string screen;
  std::chrono::steady_clock::time_point at;
};

// Faults applied to the next GetSourceScreenshot requests, one fault per request, in order.
enum class ObsFault : std::uint8_t {
  FAILING_STATUS,            // request status {result: false, code: 702}
  LATE_REPLY,                // the reply is sent after ObsServerOptions::late_reply_delay
  DROP_CONNECTION,           // the connection is dropped instead of replying
  IMAGE_DATA_WITHOUT_COMMA,  // imageData is bare Base64, not a data URI
  UNDECODABLE_IMAGE,         // a well-formed data URI of bytes that are no image
  INVALID_BASE64,            // a data URI whose payload is not Base64
  MALFORMED_JSON,            // a text message that is not JSON instead of the reply
  NOISE_BEFORE_REPLY,        // an event and a message with an unknown opcode, then the reply
  TRUNCATED_MESSAGE,         // the first half of the reply's frame, then the connection drops
  LARGE_REPLY,               // imageData padded to ObsServerOptions::large_reply_size (still decodes)
};

struct ObsServerOptions {
  std::optional<std::string> password;  // authentication is required when set
  std::chrono::milliseconds late_reply_delay{4000};
  std::chrono::milliseconds screenshot_delay{40};  // OBS Studio takes 40–90 ms per screenshot
  std::size_t large_reply_size = 17 * 1024 * 1024;
  bool sends_hello = true;  // false: accepts the WebSocket and then stays silent (a hung OBS Studio)
};

// An obs-websocket 5 server as OBS Studio 29 (obs-websocket 5.1) behaves, on [::1] and a port
// chosen by the OS, serving GetSourceScreenshot from the frames it is given. It runs on a thread
// of its own; every member function may be called from any other thread.
//
// Protocol points it keeps: Hello with rpcVersion 1 and, with a password, authentication
// {challenge, salt}; a wrong or missing authentication string closes with 4009; a message before
// Identify closes with 4007; request statuses numbered as obs-websocket numbers them (100
// success, 600 unknown source, ...), failures without responseData; imageData as
// "data:image/jpg;base64,..."; each reply one text frame.
class ObsServer {
 public:
  explicit ObsServer(ObsServerOptions options = {});
  ~ObsServer();
  ObsServer(const ObsServer&) = delete;
  ObsServer& operator=(const ObsServer&) = delete;

  std::uint16_t port() const;

  // A source whose every screenshot is `frame` (encoded once per request size and format).
  void set_source(const std::string& name, cv::Mat frame);
  // A source whose screenshot is whatever `provider` gives at the time of the request.
  void set_source(const std::string& name, FrameProvider provider);
  // The same, with the name of each frame's screen, so that the server notes when each screen
  // began to be served (screens_served).
  void set_source(const std::string& name, ScreenProvider provider);
  // The same, encoded beforehand: served as it is to a request for a JPEG of its size and
  // quality (what the program asks for), decoded and encoded again for any other request.
  void set_source(const std::string& name, EncodedScreenProvider provider);

  void inject(ObsFault fault, int times = 1);

  // Stops listening and drops every connection; start() listens again on the same port.
  void stop();
  void start();

  int connections_accepted() const;
  int screenshot_requests() const;
  // Every change of the screen served from a ScreenProvider source, in order.
  std::vector<ScreenServed> screens_served() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace arenavox::sim
