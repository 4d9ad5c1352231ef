/*
 * Runs the OBS client against a simulated obs-websocket server and covers connecting, identifying,
 * fetching screenshots, and the faults that can strike in between. A client must connect first and
 * identify second before it can request a screenshot, and with_identified_client() does both
 * before handing the client to a test body. Faults are injected into the server ahead of the
 * request they should hit. The tests then look at the error text, the log, or the decoded image,
 * and at whether the connection still works afterwards.
 */
#include "clients/obs.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "async_test.hpp"
#include "closed_port.hpp"
#include "log_capture.hpp"
#include "sim/obs_server.hpp"
#include "sim/test_pattern.hpp"

namespace arenavox::clients::obs {
namespace {

using namespace boost::asio::experimental::awaitable_operators;
using sim::ObsFault;
using sim::ObsServer;
using testing::run_async;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// Bytes that are not an image give an empty matrix, so the size checks of the callers fail without
// an exception here.
cv::Mat decode(const Bytes& bytes) { return cv::imdecode(bytes, cv::IMREAD_COLOR); }

// Connects and identifies a client to `server`, then runs `body` with it on one event loop.
template <typename Body>
auto with_identified_client(const ObsServer& server, Body body, ObsClientOptions options = {}) {
  using T = typename std::invoke_result_t<Body, ObsClient&>::value_type;
  // The lambda is called in place, and its coroutine reaches the captures through the closure
  // object. That object lives until the end of this full expression, so the coroutine has to be
  // finished when run_async returns.
  return run_async([&]() -> asio::awaitable<T> {
    ObsClient client(server.port(), "secret", options);
    const bool connected = co_await client.ensure_connection();
    EXPECT_TRUE(connected);
    const bool identified = co_await client.ensure_identified();
    EXPECT_TRUE(identified);
    // A void result cannot be stored in a variable, so bodies without a result need a branch of
    // their own.
    if constexpr (std::is_void_v<T>) {
      co_await body(client);
    } else {
      T result = co_await body(client);
      co_return result;
    }
  }());
}

class ObsClientTest : public ::testing::Test {
 protected:
  ObsClientTest() : frame_(sim::test_pattern_frame()) { server_.set_source("Game", frame_); }

  cv::Mat frame_;
  // The 300 ms apply to replies delayed by LATE_REPLY. Tests that need another delay set up a
  // server of their own.
  ObsServer server_{{.password = "secret", .late_reply_delay = std::chrono::milliseconds(300)}};
};

TEST(ObsIdentification, DependsOnThePasswordAndAClosingServerIsNotWaitedFor) {
  struct Case {
    std::optional<std::string> server_password;
    std::string client_password;
    bool identified;
  };
  const Case cases[] = {
      {"secret", "secret", true},
      {"secret", "wrong", false},
      {"secret", "", false},
      {std::nullopt, "anything", true},  // a server without a password asks for no authentication
  };
  for (const Case& c : cases) {
    ObsServer server({.password = c.server_password});
    const auto started = Clock::now();
    const bool identified = run_async([&]() -> asio::awaitable<bool> {
      ObsClient client(server.port(), c.client_password);
      const bool connected = co_await client.ensure_connection();
      EXPECT_TRUE(connected);
      // The 30 s limit is deliberately above the 20 s allowed below: a client that sat out its
      // time-out after a refusal would fail the test.
      co_return co_await client.ensure_identified(std::chrono::seconds(30));
    }());
    EXPECT_EQ(identified, c.identified) << c.client_password;
    // A refused password closes the connection (4009): no waiting for the time-out.
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(20)) << c.client_password;
  }
}

TEST(ObsIdentification, ReportsTheCloseCodeOfARefusedPassword) {
  ObsServer server({.password = "secret"});
  // Must exist before the client connects, or the lines logged on the way would be missed.
  testing::LogCapture log;
  run_async([&]() -> asio::awaitable<void> {
    ObsClient client(server.port(), "my-wrong-password");
    co_await client.ensure_connection();
    const bool identified = co_await client.ensure_identified(std::chrono::seconds(30));
    EXPECT_FALSE(identified);
    // The close code has to outlive the failed identification: a request made later still reports
    // why the connection ended, not just that it is gone.
    std::string error;
    try {
      co_await client.get_source_screenshot("Game");
    } catch (const ConnectionError& e) {
      error = e.what();
    }
    EXPECT_EQ(error, "OBS Studio closed the connection with code 4009: Authentication failed.");
  }());
  EXPECT_TRUE(log.contains("OBS Studio closed the connection with code 4009: Authentication failed."));
  // The password must not show up in any log line, not even after it was refused.
  for (const auto& line : log.lines()) EXPECT_EQ(line.find("my-wrong-password"), std::string::npos) << line;
}

TEST(ObsConnection, FailsWhenNothingListensAndLogsIt) {
  const testing::ClosedPort closed;
  testing::LogCapture log;
  const bool connected = run_async([&]() -> asio::awaitable<bool> {
    ObsClient client(closed.port(), "secret");
    const bool result = co_await client.ensure_connection();
    // Without a connection, identifying gives false; it does not throw.
    const bool identified = co_await client.ensure_identified(std::chrono::seconds(1));
    EXPECT_FALSE(identified);
    co_return result;
  }());
  EXPECT_FALSE(connected);
  EXPECT_TRUE(log.contains("Failed to connect to OBS Studio."));
}

TEST_F(ObsClientTest, GivesTheFrameAsAFullSizeJpeg) {
  const Bytes bytes =
      with_identified_client(server_, [](ObsClient& client) { return client.get_source_screenshot("Game"); });
  const cv::Mat image = decode(bytes);
  ASSERT_EQ(image.size(), cv::Size(1920, 1080));
  ASSERT_EQ(image.type(), CV_8UC3);
  std::vector<std::uint8_t> jpeg;
  // JPEG is lossy, so the received image is compared with the frame after the same trip through an
  // encoder at quality 100. Compared with the raw frame, small differences would be expected.
  cv::imencode(".jpg", frame_, jpeg, {cv::IMWRITE_JPEG_QUALITY, 100});
  EXPECT_EQ(cv::norm(image, decode(jpeg), cv::NORM_INF), 0);  // exactly the frame at quality 100
  EXPECT_EQ(bytes[0], 0xFF);                                  // a JPEG
  EXPECT_EQ(bytes[1], 0xD8);
}

TEST_F(ObsClientTest, AFailedStatusRaisesTheSourceMessageAndLogsTheStatus) {
  testing::LogCapture log;
  const std::string error = with_identified_client(server_, [](ObsClient& client) -> asio::awaitable<std::string> {
    try {
      co_await client.get_source_screenshot("No such source");
    } catch (const std::runtime_error& e) {
      co_return e.what();
    }
    // Reached when nothing was thrown; the empty text then fails the comparison below.
    co_return "";
  });
  EXPECT_EQ(error, "スクリーンショットの取得に失敗しました (映像ソース: No such source)");
  // The status code goes to the log, while the exception text names the source.
  EXPECT_TRUE(log.contains("code 600")) << ::testing::PrintToString(log.lines());
}

// One request under each fault: what it gives, and whether the connection is still usable.
TEST_F(ObsClientTest, FaultsFailTheRequestAtOnceAndDropsEndTheConnection) {
  struct Case {
    ObsFault fault;
    std::string error;  // empty: the request succeeds
    bool connection_survives;
  };
  // The last column tells a fault confined to one reply from one that ends the connection. A
  // failing status or bad image data spoils a single request, whereas a message that cannot be
  // parsed as a whole costs the connection.
  const Case cases[] = {
      {ObsFault::FAILING_STATUS, "スクリーンショットの取得に失敗しました (映像ソース: Game)", true},
      {ObsFault::IMAGE_DATA_WITHOUT_COMMA, "imageData is not a data URI: it has no comma.", true},
      {ObsFault::INVALID_BASE64, "Base64 text whose length is not a multiple of 4.", true},
      {ObsFault::NOISE_BEFORE_REPLY, "", true},
      {ObsFault::LARGE_REPLY, "", true},
      {ObsFault::DROP_CONNECTION, "The connection to OBS Studio was lost", false},
      {ObsFault::TRUNCATED_MESSAGE, "The connection to OBS Studio was lost", false},
      {ObsFault::MALFORMED_JSON, "OBS Studio sent a message that is not obs-websocket JSON.", false},
  };
  for (const Case& c : cases) {
    server_.inject(c.fault);
    // Each case gets a new client, so a connection lost in one case does not affect the next.
    with_identified_client(server_, [&](ObsClient& client) -> asio::awaitable<void> {
      std::string error;
      try {
        // A generous time-out: a fault must end the request by itself, not by timing out.
        const Bytes bytes = co_await client.get_source_screenshot("Game", 1920, 1080, std::chrono::seconds(60));
        EXPECT_EQ(decode(bytes).size(), cv::Size(1920, 1080));
      } catch (const std::exception& e) {
        error = e.what();
      }
      // Compares just the start, because the messages of lost connections may go on with details.
      // An expected empty text matches anything this way, which is why the next check asks
      // separately whether there was an error at all.
      EXPECT_EQ(error.substr(0, c.error.size()), c.error);
      EXPECT_EQ(error.empty(), c.error.empty()) << static_cast<int>(c.fault) << ": " << error;
      // A second request on the same client, with no new fault injected, shows whether the
      // connection survived.
      std::string next_error;
      try {
        co_await client.get_source_screenshot("Game", 1920, 1080, std::chrono::seconds(60));
      } catch (const std::exception& e) {
        next_error = e.what();
      }
      EXPECT_EQ(next_error.empty(), c.connection_survives) << static_cast<int>(c.fault) << ": " << next_error;
    });
  }
}

TEST_F(ObsClientTest, AMessageAboveTheLimitEndsTheConnection) {
  // The same reply passes under the default options in the fault table above. Here the limit is
  // 1024 * 1024 = 1048576 bytes, so it is the limit that makes the request fail.
  server_.inject(ObsFault::LARGE_REPLY);
  const std::string error =
      with_identified_client(server_,
                             [](ObsClient& client) -> asio::awaitable<std::string> {
                               try {
                                 co_await client.get_source_screenshot("Game", 1920, 1080, std::chrono::seconds(60));
                               } catch (const ConnectionError& e) {
                                 co_return e.what();
                               }
                               co_return "";
                             },
                             {.max_message_size = 1024 * 1024});
  EXPECT_NE(error.find("The connection to OBS Studio was lost"), std::string::npos) << error;
}

TEST_F(ObsClientTest, UndecodableImageDataIsHandedOnAsBytes) {
  // The Base64 is valid but its content is no picture. The client does not look into the image, so
  // decoding failures are left to its caller.
  server_.inject(ObsFault::UNDECODABLE_IMAGE);
  const Bytes bytes =
      with_identified_client(server_, [](ObsClient& client) { return client.get_source_screenshot("Game"); });
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "this is not an image at all");
}

TEST_F(ObsClientTest, RepliesAreMatchedByRequestIdWhateverTheirOrder) {
  server_.set_source("Black", cv::Mat(1080, 1920, CV_8UC3, cv::Scalar::all(0)));
  server_.set_source("White", cv::Mat(1080, 1920, CV_8UC3, cv::Scalar::all(255)));
  server_.inject(ObsFault::LATE_REPLY);  // the first request's reply comes 300 ms late
  std::vector<std::string> finished;
  // The source is taken by value so that it lives in the coroutine frame while the reply is
  // awaited. The name is recorded after the reply arrived, which makes the list show the order of
  // completion.
  const auto fetch = [&](ObsClient& client, std::string source) -> asio::awaitable<double> {
    const Bytes bytes = co_await client.get_source_screenshot(source);
    finished.push_back(source);
    // The mean of the first channel is near 0 for black and near 255 for white; the checks leave a
    // margin of 5 for JPEG losses.
    co_return cv::mean(decode(bytes))[0];
  };
  // The && operator runs both requests at once on one connection and gives the results in the
  // order of the operands, not of completion. So black belongs to the first request even though it
  // finishes last.
  const auto [black, white] = with_identified_client(
      server_, [&](ObsClient& client) { return fetch(client, "Black") && fetch(client, "White"); });
  EXPECT_LT(black, 5);
  EXPECT_GT(white, 250);
  EXPECT_EQ(finished, (std::vector<std::string>{"White", "Black"}));
}

TEST_F(ObsClientTest, ALateReplyTimesOutAndIsIgnoredWhenItComes) {
  // The request gives up after 1 s and its reply comes after about 1.5 s. The loop below goes on
  // until about 2 s, so the stale reply arrives while other requests are being made.
  ObsServer server({.password = "secret", .late_reply_delay = std::chrono::milliseconds(1500)});
  server.set_source("Game", frame_);
  server.inject(ObsFault::LATE_REPLY);
  with_identified_client(server, [](ObsClient& client) -> asio::awaitable<void> {
    bool timed_out = false;
    try {
      co_await client.get_source_screenshot("Game", 1920, 1080, std::chrono::seconds(1));
    } catch (const RequestTimeout&) {
      timed_out = true;
    }
    EXPECT_TRUE(timed_out);
    // Keep asking past the late reply's arrival; every request gets its own reply.
    const auto until = Clock::now() + std::chrono::milliseconds(1000);
    while (Clock::now() < until) {
      const Bytes bytes = co_await client.get_source_screenshot("Game");
      EXPECT_EQ(decode(bytes).size(), cv::Size(1920, 1080));
    }
  });
}

TEST_F(ObsClientTest, ServerStoppedMidRequestFailsThePendingRequestAtOnce) {
  // With 60 s for both the reply and the request's time-out, stopping the server is what ends the
  // request early.
  ObsServer server({.password = "secret", .late_reply_delay = std::chrono::seconds(60)});
  server.set_source("Game", frame_);
  server.inject(ObsFault::LATE_REPLY);
  // Waits until the server has seen the request, so that the stop falls in the middle of it and
  // not before.
  std::thread stopper([&] {
    while (server.screenshot_requests() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    server.stop();
  });
  const bool lost = with_identified_client(server, [](ObsClient& client) -> asio::awaitable<bool> {
    try {
      co_await client.get_source_screenshot("Game", 1920, 1080, std::chrono::seconds(60));
    } catch (const ConnectionError&) {
      co_return true;
    }
    co_return false;
  });
  // A std::thread must be joined before it is destroyed, or the program is terminated.
  stopper.join();
  EXPECT_TRUE(lost);
}

TEST_F(ObsClientTest, ReconnectsAfterTheServerCameBack) {
  const Bytes bytes = with_identified_client(server_, [&](ObsClient& client) -> asio::awaitable<Bytes> {
    server_.stop();
    // The client has to notice by itself that its old connection is dead, and must not report it
    // as still usable.
    const bool while_down = co_await client.ensure_connection();
    EXPECT_FALSE(while_down);
    server_.start();
    // The client keeps the port it was built with, so the restarted server has to listen on the
    // same one.
    const bool connected = co_await client.ensure_connection();
    EXPECT_TRUE(connected);
    // Identification belongs to a connection, so it has to be repeated on the new one.
    const bool identified = co_await client.ensure_identified();
    EXPECT_TRUE(identified);
    co_return co_await client.get_source_screenshot("Game");
  });
  EXPECT_EQ(decode(bytes).size(), cv::Size(1920, 1080));
}

}  // namespace
}  // namespace arenavox::clients::obs
