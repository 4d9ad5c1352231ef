#include "sim/obs_server.hpp"

#include <array>
#include <atomic>
#include <string>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>

#include "clients/obs_wire.hpp"
#include "sim/capture.hpp"
#include "sim/scenario.hpp"
#include "sim/screenshot_feed.hpp"
#include "sim/test_pattern.hpp"

namespace arenavox::sim {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using json = nlohmann::json;

// A plain synchronous WebSocket peer, to look at the server's messages as they are.
class Peer {
 public:
  // Connects and completes the WebSocket handshake, but leaves Hello unread: each test reads it
  // itself or through identify(). The options must be set before the handshake, since the
  // decorator adds the subprotocol to the upgrade request.
  explicit Peer(const ObsServer& server) : ws_(loop_) {
    ws_.next_layer().connect({asio::ip::address_v6::loopback(), server.port()});
    ws_.set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
      request.set(beast::http::field::sec_websocket_protocol, "obswebsocket.json");
    }));
    // Screenshots come as base64 text inside JSON, a third larger than the image, so the limit is
    // set well above one full frame.
    ws_.read_message_max(64 * 1024 * 1024);
    websocket::response_type response;
    ws_.handshake(response, "[::1]:" + std::to_string(server.port()), "/");
    // The subprotocol that the server chose, or an empty string if its response names none.
    protocol_ = std::string(response[beast::http::field::sec_websocket_protocol]);
  }

  // Blocks until one whole message has arrived, joined from however many frames it was sent in.
  json read() {
    beast::flat_buffer buffer;
    ws_.read(buffer);
    return json::parse(beast::buffers_to_string(buffer.data()));
  }

  // The close code once the server has closed the connection; 0 if a message came instead.
  int read_close_code() {
    beast::flat_buffer buffer;
    beast::error_code error;
    ws_.read(buffer, error);
    return error == websocket::error::closed ? static_cast<int>(ws_.reason().code) : 0;
  }

  // The dumped string is a temporary, which is enough because write() returns only once it has
  // been sent.
  void send(const json& message) { ws_.write(asio::buffer(message.dump())); }

  // Must be the first exchange on a connection, as it takes the next message for Hello. The
  // password is used only if Hello carries a challenge, so the default suits servers without one.
  // A failed ASSERT leaves only this helper, not the calling test.
  void identify(const std::string& password = "") {
    const json hello = read();
    json identify = {{"op", 1}, {"d", {{"rpcVersion", 1}}}};
    if (hello["d"].contains("authentication")) {
      const json& authentication = hello["d"]["authentication"];
      identify["d"]["authentication"] = clients::obs::authentication_string(
          password, authentication["salt"].get<std::string>(), authentication["challenge"].get<std::string>());
    }
    send(identify);
    ASSERT_EQ(read()["op"], 2);
  }

  // Sends one request and takes the next message as its reply. The fixed id is enough because no
  // second request is sent before the first is answered.
  json request(const json& request_data, const std::string& type = "GetSourceScreenshot") {
    send({{"op", 6}, {"d", {{"requestType", type}, {"requestId", "r1"}, {"requestData", request_data}}}});
    return read();
  }

  const std::string& protocol() const { return protocol_; }

 private:
  // Declared before ws_, which is constructed from it and must be destroyed first.
  asio::io_context loop_;
  websocket::stream<tcp::socket> ws_;
  std::string protocol_;
};

// A valid full-size request; the tests change or remove single fields of it to get the other
// cases.
json screenshot(const std::string& source = "Game") {
  return {{"sourceName", source},
          {"imageFormat", "jpg"},
          {"imageWidth", 1920},
          {"imageHeight", 1080},
          {"imageCompressionQuality", 100}};
}

TEST(ObsServer, HelloCarriesRpcVersionOneAndAuthenticationOnlyWithAPassword) {
  ObsServer with_password({.password = "secret"});
  Peer peer(with_password);
  EXPECT_EQ(peer.protocol(), "obswebsocket.json");
  const json hello = peer.read();
  EXPECT_EQ(hello["op"], 0);
  EXPECT_EQ(hello["d"]["rpcVersion"], 1);
  EXPECT_TRUE(hello["d"]["authentication"]["challenge"].is_string());
  EXPECT_TRUE(hello["d"]["authentication"]["salt"].is_string());

  ObsServer without_password;
  EXPECT_FALSE(Peer(without_password).read()["d"].contains("authentication"));
}

// Each case uses a new connection, since the server closes the one that broke the rules. Hello is
// read first in each, or read_close_code() would find it in place of the close and return 0.
TEST(ObsServer, ClosesWithTheProtocolsCodes) {
  ObsServer server({.password = "secret"});
  {
    Peer wrong(server);
    wrong.read();
    wrong.send({{"op", 1}, {"d", {{"rpcVersion", 1}, {"authentication", "bad"}}}});
    EXPECT_EQ(wrong.read_close_code(), 4009);
  }
  {
    Peer missing(server);
    missing.read();
    missing.send({{"op", 1}, {"d", {{"rpcVersion", 1}}}});
    EXPECT_EQ(missing.read_close_code(), 4009);
  }
  {
    // Sends a request in place of Identify, so the connection is closed before the request is
    // looked at.
    Peer early(server);
    early.read();
    early.send({{"op", 6}, {"d", {{"requestType", "GetSourceScreenshot"}, {"requestId", "1"}}}});
    EXPECT_EQ(early.read_close_code(), 4007);
  }
  {
    // This message also lacks the authentication that the server demands, yet 4010 is expected and
    // not 4009: the RPC version has to be checked before the password.
    Peer rpc(server);
    rpc.read();
    rpc.send({{"op", 1}, {"d", {{"rpcVersion", 2}}}});
    EXPECT_EQ(rpc.read_close_code(), 4010);
  }
}

TEST(ObsServer, AnswersScreenshotsAndNumbersFailedStatusesAsObsWebsocketDoes) {
  ObsServer server({.password = "secret"});
  server.set_source("Game", test_pattern_frame());
  Peer peer(server);
  peer.identify("secret");

  const json reply = peer.request(screenshot());
  EXPECT_EQ(reply["op"], 7);
  EXPECT_EQ(reply["d"]["requestId"], "r1");
  EXPECT_EQ(reply["d"]["requestType"], "GetSourceScreenshot");
  EXPECT_EQ(reply["d"]["requestStatus"], (json{{"result", true}, {"code", 100}}));
  const std::string image_data = reply["d"]["responseData"]["imageData"].get<std::string>();
  ASSERT_TRUE(image_data.starts_with("data:image/jpg;base64,"));
  const cv::Mat image = cv::imdecode(clients::obs::decode_image_data(image_data), cv::IMREAD_COLOR);
  EXPECT_EQ(image.size(), cv::Size(1920, 1080));

  struct Case {
    json request_data;
    std::string type;
    int code;
  };
  json bad_format = screenshot();
  bad_format["imageFormat"] = "gif";
  json too_wide = screenshot();
  too_wide["imageWidth"] = 5000;
  json no_source = screenshot();
  no_source.erase("sourceName");
  // Each case departs from a valid request in one point, so the code can come only from that. All
  // of them go over the same connection, so a failed request must leave it open for the next.
  const Case cases[] = {
      {screenshot("Nope"), "GetSourceScreenshot", 600}, {no_source, "GetSourceScreenshot", 300},
      {bad_format, "GetSourceScreenshot", 400},         {too_wide, "GetSourceScreenshot", 402},
      {screenshot(), "GetVersionOfSomethingElse", 204},
  };
  for (const Case& c : cases) {
    const json failed = peer.request(c.request_data, c.type);
    EXPECT_EQ(failed["d"]["requestStatus"]["result"], false) << c.code;
    EXPECT_EQ(failed["d"]["requestStatus"]["code"], c.code);
    EXPECT_TRUE(failed["d"]["requestStatus"]["comment"].is_string());
    EXPECT_FALSE(failed["d"].contains("responseData")) << c.code;
  }
}

TEST(ObsServer, AsksTheFrameProviderAtEachRequestAndScalesToTheRequestedSize) {
  ObsServer server;
  std::atomic<int> calls = 0;
  // The grey level tells which call made the frame: 50 for the first, 100 for the second. A server
  // that kept the first frame would return 50 twice.
  server.set_source("Live", [&] {
    ++calls;
    return cv::Mat(1080, 1920, CV_8UC3, cv::Scalar::all(calls * 50));
  });
  Peer peer(server);
  peer.identify();
  json half = screenshot("Live");
  half["imageWidth"] = 960;
  half["imageHeight"] = 960;  // the aspect ratio is kept: 960×540
  for (const int expected : {50, 100}) {
    const json reply = peer.request(half);
    const cv::Mat image = cv::imdecode(
        clients::obs::decode_image_data(reply["d"]["responseData"]["imageData"].get<std::string>()), cv::IMREAD_COLOR);
    EXPECT_EQ(image.size(), cv::Size(960, 540));
    // JPEG may shift the values slightly, hence the tolerance of 2, far below the step of 50
    // between calls.
    EXPECT_NEAR(cv::mean(image)[0], expected, 2);
  }
  // Two requests, two calls: the provider is not run when it is set or when a client connects.
  EXPECT_EQ(calls, 2);
}

// The demo's feed: a scenario's frames encoded once, in order, served as they are to the
// program's requests, each screen noted; another request gets what it asked for.
TEST(ObsServer, ServesAScenariosPreEncodedFramesAsTheyAreAndEncodesAgainForOtherRequests) {
  const BattleScenario scenario(ScenarioPace::SHORT);
  ScreenshotFeed feed(scenario);
  // Advanced by the server for each screenshot, so the first two requests get frames 0 and 1, as
  // the loop below expects.
  std::atomic<std::size_t> next = 0;
  ObsServer server;
  server.set_source("Game", [&] { return feed.at(next++); });
  Peer peer(server);
  peer.identify();
  const auto served_bytes = [](const json& reply) {
    return clients::obs::decode_image_data(reply["d"]["responseData"]["imageData"].get<std::string>());
  };
  for (const std::size_t index : {0U, 1U}) {
    // Compares bytes, not pixels: the reply must be the very encoding that quality 100 gives for
    // this frame.
    EXPECT_EQ(served_bytes(peer.request(screenshot())), encode_jpeg(scenario.frame(index), 100)) << index;
  }
  // Differs in format and width from what was encoded beforehand, so the frame has to be scaled
  // and encoded anew. The height stays 1080 in the request, but the kept aspect ratio makes it
  // 540.
  json png = screenshot();
  png["imageFormat"] = "png";
  png["imageWidth"] = 960;
  const cv::Mat small = cv::imdecode(served_bytes(peer.request(png)), cv::IMREAD_COLOR);
  EXPECT_EQ(small.size(), cv::Size(960, 540));
  ASSERT_FALSE(server.screens_served().empty());
  EXPECT_EQ(server.screens_served().front().screen, scenario.label(0));
  // A later loop is served from the first one's encodings.
  EXPECT_EQ(feed.at(3).jpeg, feed.at(3 + scenario.frame_count()).jpeg);
  EXPECT_EQ(feed.at(3).screen, scenario.label(3));
}

// Reads one WebSocket frame header from a raw socket: FIN flag, opcode and payload length.
struct FrameHeader {
  bool fin;
  int opcode;
  std::uint64_t length;
};

// Reads one whole frame, payload included, so that the socket stands at the next header
// afterwards. `pending` must be the same buffer for every call on a socket, as it may already hold
// the start of the next frame. The payload is handed over only if asked for. No masking key is
// expected, since servers send their frames unmasked.
FrameHeader read_frame(tcp::socket& socket, asio::streambuf& pending, std::string* payload = nullptr) {
  const auto take = [&](std::size_t size) {
    // Reads only what is missing, but may receive more; the surplus stays in the buffer for the
    // next call.
    if (pending.size() < size) asio::read(socket, pending, asio::transfer_at_least(size - pending.size()));
    std::string bytes(static_cast<const char*>(pending.data().data()), size);
    pending.consume(size);
    return bytes;
  };
  const std::string head = take(2);
  // The top bit of the first byte is FIN and its low four bits the opcode; the low seven bits of
  // the second are the length or a marker for a longer one.
  FrameHeader header{(head[0] & 0x80) != 0, head[0] & 0x0F, static_cast<std::uint64_t>(head[1] & 0x7F)};
  // 126 means that the length follows in two bytes, 127 in eight.
  const std::size_t extended = header.length == 126 ? 2 : header.length == 127 ? 8 : 0;
  if (extended > 0) {
    header.length = 0;
    // Most significant byte first: 0x01 0x2C gives 1 × 256 + 44 = 300. Without the cast, a byte
    // from 0x80 up could be negative where char is signed and would overwrite the higher bits.
    for (const char byte : take(extended)) header.length = header.length << 8 | static_cast<unsigned char>(byte);
  }
  const std::string body = take(header.length);
  if (payload) *payload = body;
  return header;
}

// Sends the text as a single masked frame, since WebSocket servers must refuse unmasked frames
// from a client. The eight-byte length is not written, so the text may have at most 65535 bytes.
void write_masked(tcp::socket& socket, const std::string& text) {
  // FIN (0x80) together with the opcode for text (1).
  std::string frame = {static_cast<char>(0x81)};
  if (text.size() < 126) {
    frame += static_cast<char>(0x80 | text.size());
  } else {
    // The 0x80 bit announces the mask. A text of 300 bytes is written as 126, then 0x01 and 0x2C.
    frame += static_cast<char>(0x80 | 126);
    frame += static_cast<char>(text.size() >> 8);
    frame += static_cast<char>(text.size() & 0xFF);
  }
  const std::array<char, 4> mask = {1, 2, 3, 4};
  frame.append(mask.data(), mask.size());
  // Byte i is XORed with mask byte i % 4, so the fifth byte uses the first mask byte again; the
  // server undoes it with the same operation.
  for (std::size_t i = 0; i < text.size(); ++i) frame += static_cast<char>(text[i] ^ mask[i % 4]);
  asio::write(socket, asio::buffer(frame));
}

// A library client joins fragments before handing over a message, so only the raw frames show
// whether the reply was split.
TEST(ObsServer, SendsAScreenshotReplyAsOneTextFrame) {
  ObsServer server;
  server.set_source("Game", test_pattern_frame(1920, 1080, 64));
  asio::io_context loop;
  tcp::socket socket(loop);
  socket.connect({asio::ip::address_v6::loopback(), server.port()});
  asio::write(socket, asio::buffer("GET / HTTP/1.1\r\nHost: [::1]\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                   "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n"));
  asio::streambuf pending;
  // read_until may take in bytes after the blank line, but returns the size up to its end. Only
  // that much is consumed, so a Hello that came along with the response stays in `pending`.
  const std::size_t response_size = asio::read_until(socket, pending, "\r\n\r\n");
  EXPECT_NE(std::string(static_cast<const char*>(pending.data().data()), response_size).find("101"), std::string::npos);
  pending.consume(response_size);
  read_frame(socket, pending);  // Hello
  write_masked(socket, json{{"op", 1}, {"d", {{"rpcVersion", 1}}}}.dump());
  read_frame(socket, pending);  // Identified
  write_masked(socket,
               json{{"op", 6},
                    {"d", {{"requestType", "GetSourceScreenshot"}, {"requestId", "1"}, {"requestData", screenshot()}}}}
                   .dump());
  std::string payload;
  const FrameHeader reply = read_frame(socket, pending, &payload);
  // FIN on a frame with the text opcode means that the message both starts and ends here; a
  // fragmented one would lack FIN on its first frame.
  EXPECT_TRUE(reply.fin);
  EXPECT_EQ(reply.opcode, 1);  // text
  // Makes sure that the reply is large enough for the check to mean something, as a small message
  // might go out in one frame anyway.
  EXPECT_GT(reply.length, 1'000'000U);
  EXPECT_EQ(json::parse(payload)["d"]["requestStatus"]["code"], 100);
}

}  // namespace
}  // namespace arenavox::sim
