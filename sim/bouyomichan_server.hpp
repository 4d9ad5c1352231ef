#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace arenavox::sim {

// One /talk request as the server received it.
struct TalkRequest {
  std::string text;                                     // percent-decoded as UTF-8, "+" read as a space
  std::optional<int> speed;                             // absent when missing or not an integer
  std::vector<std::string> parameter_names;             // in the order they were sent
  std::string target;                                   // the request target exactly as sent
  std::chrono::steady_clock::time_point received_at{};  // when the request had been read
};

// How the server answers one /talk request.
struct TalkReply {
  enum class Kind {
    RESPOND,  // an HTTP response with `status`
    GARBAGE,  // bytes that are not HTTP, then the connection is closed
    CLOSE,    // the connection is closed without a reply
    SILENT,   // no reply at all; the connection stays open until the server stops
  };
  Kind kind = Kind::RESPOND;
  unsigned status = 200;
  std::chrono::milliseconds delay{0};  // waited before answering
  bool drops_connection = false;       // RESPOND: close afterwards without announcing it

  static TalkReply respond(unsigned status) { return {.status = status}; }
  static TalkReply delayed(std::chrono::milliseconds delay) { return {.delay = delay}; }
  static TalkReply of(Kind kind) { return {.kind = kind}; }
};

// A stand-in for Bouyomi-chan's HTTP interface: GET /talk?text=…&speed=… on the IPv4 loopback
// address, recorded and answered as scripted. Runs on its own thread, so it serves whatever
// event loop the client uses; every member may be called from any thread.
class BouyomichanServer {
 public:
  // Port 0 lets the system choose one (what tests do).
  explicit BouyomichanServer(std::uint16_t port = 0);
  ~BouyomichanServer();
  BouyomichanServer(const BouyomichanServer&) = delete;
  BouyomichanServer& operator=(const BouyomichanServer&) = delete;

  std::uint16_t port() const { return port_; }

  // The next /talk requests get these replies, in order; later ones get the default reply.
  void script(std::vector<TalkReply> replies);
  void set_default_reply(TalkReply reply);
  // Called on the server's thread with every /talk request as it arrives, before it is answered.
  void on_talk(std::function<void(const TalkRequest&)> callback);

  std::vector<TalkRequest> talks() const;
  std::vector<std::string> texts() const;
  // Waits until at least `count` /talk requests have arrived; false when the time ran out.
  bool wait_for_talks(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  int connections_accepted() const;

 private:
  struct Impl;
  TalkReply record(TalkRequest request);

  std::unique_ptr<Impl> impl_;
  std::uint16_t port_ = 0;

  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::vector<TalkRequest> talks_;
  std::deque<TalkReply> script_;
  TalkReply default_reply_;
  std::function<void(const TalkRequest&)> on_talk_;
  int connections_ = 0;
  std::thread thread_;
};

}  // namespace arenavox::sim
