/*
 * Runs the screenshot fetcher against a local test server that can refuse, stay silent, send
 * faulty replies or go away. Start-up failures are compared by their exact message. For later
 * failures, run_fetches starts the fetcher, lets the test break the server, and turns each fetch
 * into an Outcome while noting the events raised. Failed fetches are counted: the fifth and tenth
 * raise a warning and a reconnection, and a fatal error ends the run at the fifteenth or when a
 * reconnection fails. Waits are real, so timing checks use lower bounds.
 */
#include "app/screenshots/obs.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "async_test.hpp"
#include "closed_port.hpp"
#include "log_capture.hpp"
#include "sim/obs_server.hpp"
#include "sim/test_pattern.hpp"

namespace arenavox::app::screenshots {
namespace {

using errors::ConfigurationError;
using errors::ErrorEvent;
using errors::FatalError;
using sim::ObsFault;
using sim::ObsServer;
using testing::run_async;
using Clock = std::chrono::steady_clock;

// The three messages tell which stage of start-up failed: connecting, identifying, or taking the
// first screenshot. Whole strings are compared, so a change of wording has to be made here too.
const char* const PORT_MESSAGE =
    "OBS Studio との接続に失敗しました. OBS Studio の WebSocket サーバが起動しているか, 接続設定 (特に port) "
    "が正しいか確認してください.";
const char* const PASSWORD_MESSAGE =
    "OBS Studio との接続に失敗しました. 接続設定 (特に password) が正しいか確認してください.";
const char* const SOURCE_MESSAGE =
    "OBS Studio からの映像取得が失敗しました. 何度も失敗する場合, 映像ソースの設定 (source) "
    "が正しいか確認してください.";

// The defaults fit the fixture's server, so a test spells out just the value that should be wrong.
settings::ObsSettings settings_for(const ObsServer& server, std::string password = "secret",
                                   std::string source = "Game") {
  return {server.port(), std::move(password), std::move(source)};
}

// The start-up sequence's ConfigurationError message; empty when it succeeded.
std::string startup_error(settings::ObsSettings config) {
  // The coroutine reaches its captures through the lambda object, a temporary that lives until the
  // end of this full expression. run_async finishes within it; keeping the awaitable and running
  // it in a later statement would leave the captures dangling.
  return run_async([&]() -> asio::awaitable<std::string> {
    try {
      co_await ScreenshotFetcher::of_obs(config);
    } catch (const ConfigurationError& error) {
      co_return error.what();
    }
    co_return "";
  }());
}

// One fetch's outcome and the events raised meanwhile, in order.
struct Outcome {
  // An undecodable image sets both success and empty_frame, so a check for a usable picture needs
  // the two together. A fatal outcome leaves success false.
  bool success = false;
  bool empty_frame = false;
  bool fatal = false;
};

class ObsFetcherTest : public ::testing::Test {
 protected:
  // Start-up takes a test screenshot itself, so the source has to exist before a fetcher is built.
  ObsFetcherTest() { server_.set_source("Game", sim::test_pattern_frame()); }

  // Builds the fetcher with a short recovery wait, runs `after_startup`, then makes up to
  // `fetches` fetch() calls, recording every event with the number of the fetch during which it
  // was raised (1-based).
  std::vector<Outcome> run_fetches(int fetches, std::function<void(ErrorEvent)> on_event = {},
                                   std::function<void()> after_startup = {}) {
    return run_async([&]() -> asio::awaitable<std::vector<Outcome>> {
      // Zero stands for start-up, so an event raised there could not be mistaken for one from a
      // fetch. The handler below refers to this counter, and the loop advances it.
      int current = 0;
      ObsFetcherOptions options{.error_event_handler =
                                    [&](ErrorEvent event) {
                                      events_.emplace_back(event, current);
                                      // Runs before the reconnection is tried, which gives a test
                                      // the chance to bring the server back in time.
                                      if (on_event) on_event(event);
                                    },
                                .recovery_sleep = std::chrono::milliseconds(10)};
      auto fetcher = co_await ScreenshotFetcher::of_obs(settings_for(server_), std::move(options));
      // Faults are injected here and not earlier, when start-up's test screenshot would use up the
      // first one.
      if (after_startup) after_startup();
      std::vector<Outcome> outcomes;
      for (current = 1; current <= fetches; ++current) {
        Outcome outcome;
        try {
          // An ordinary failure comes back as a result without a value; the error that ends the
          // run is thrown.
          const support::Result<FetchedFrame> fetched = co_await fetcher->fetch();
          outcome.success = fetched.has_value();
          outcome.empty_frame = fetched.has_value() && fetched->frame.empty();
          if (outcome.success && !outcome.empty_frame) {
            EXPECT_EQ(fetched->frame.size(), cv::Size(1920, 1080));
            EXPECT_EQ(fetched->frame.type(), CV_8UC3);
            // The JPEG the frame was decoded from comes with it.
            EXPECT_TRUE(fetched->image && !fetched->image->empty());
          }
        } catch (const FatalError&) {
          outcome.fatal = true;
        }
        outcomes.push_back(outcome);
        // The list can therefore be shorter than the number of fetches asked for, and its length
        // shows when the end came.
        if (outcome.fatal) break;
      }
      co_return outcomes;
    }());
  }

  ObsServer server_{{.password = "secret"}};
  std::vector<std::pair<ErrorEvent, int>> events_;
};

TEST_F(ObsFetcherTest, StartsUpAndFetchesColourFrames) {
  const auto outcomes = run_fetches(2);
  ASSERT_EQ(outcomes.size(), 2U);
  EXPECT_TRUE(outcomes[0].success && !outcomes[0].empty_frame);
  EXPECT_TRUE(outcomes[1].success && !outcomes[1].empty_frame);
  EXPECT_TRUE(events_.empty());
}

TEST_F(ObsFetcherTest, StartUpFailuresGiveTheirConfigurationMessages) {
  const testing::ClosedPort closed;
  testing::LogCapture log;
  EXPECT_EQ(startup_error({closed.port(), "secret", "Game"}), PORT_MESSAGE);
  // 70000 is above 65535, the highest TCP port. It has to fail like an unreachable port and not
  // wrap round to 4464.
  EXPECT_EQ(startup_error({70000, "secret", "Game"}), PORT_MESSAGE);
  EXPECT_EQ(startup_error(settings_for(server_, "wrong")), PASSWORD_MESSAGE);  // closed with 4009 at once
  EXPECT_TRUE(log.contains("OBS Studio connection is not identified."));
  EXPECT_EQ(startup_error(settings_for(server_, "secret", "Nope")), SOURCE_MESSAGE);
  EXPECT_TRUE(log.contains("Failed to get screenshot."));
  for (const auto& line : log.lines()) {
    EXPECT_EQ(line.find("wrong"), std::string::npos) << "a password in the log: " << line;
  }
}

TEST_F(ObsFetcherTest, AServerThatNeverIdentifiesGivesThePasswordMessageAfterThreeSeconds) {
  // Without the server's hello the client cannot begin to identify itself, so here the password
  // message follows from a time limit and not from a refusal.
  ObsServer silent({.password = "secret", .sends_hello = false});
  const auto started = Clock::now();
  EXPECT_EQ(startup_error(settings_for(silent)), PASSWORD_MESSAGE);
  // The bound is 100 ms below three seconds to allow for timer tolerance.
  EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(2900));
}

TEST_F(ObsFetcherTest, MalformedRepliesAreCountedFailuresButUndecodableImagesAreEmptyFrames) {
  testing::LogCapture log(spdlog::level::warn);
  const auto outcomes = run_fetches(5, {}, [&] {
    // Each fault is used up by one request, in this order, so the first four outcomes below line
    // up with these four lines.
    server_.inject(ObsFault::IMAGE_DATA_WITHOUT_COMMA);
    server_.inject(ObsFault::UNDECODABLE_IMAGE);
    server_.inject(ObsFault::INVALID_BASE64);
    server_.inject(ObsFault::MALFORMED_JSON);  // also ends the connection: the next fetch fails too
  });
  ASSERT_EQ(outcomes.size(), 5U);
  EXPECT_FALSE(outcomes[0].success);
  EXPECT_TRUE(outcomes[1].success && outcomes[1].empty_frame);
  EXPECT_FALSE(outcomes[2].success);
  EXPECT_FALSE(outcomes[3].success);
  EXPECT_FALSE(outcomes[4].success);
  // Four counted failures: the undecodable frame is not one of them.
  EXPECT_TRUE(log.contains("Error count: 3"));
  EXPECT_FALSE(log.contains("Error count: 4"));
  // Four failures stay one short of the fifth, which would raise the first warning.
  EXPECT_TRUE(events_.empty());
}

// A misbehaving server's frames of another size (a 4:3 source comes back 1440×1080, a tiny one
// 1080×1080) fail their fetch with the size named, once; the next full-size frame is fetched.
TEST_F(ObsFetcherTest, AFrameOfAnotherSizeIsAFailedFetchThatNamesItsSize) {
  testing::LogCapture log(spdlog::level::warn);
  int served = 0;
  server_.set_source("Game", [&]() -> cv::Mat {
    ++served;
    // cv::Mat takes rows first, so this picture is 640 wide and 480 high. Brought to a height of
    // 1080 it grows 2.25 times, which gives the width of 1440 in the log.
    if (served == 2) return cv::Mat(480, 640, CV_8UC3, cv::Scalar(40, 80, 120));
    if (served == 3) return cv::Mat(1, 1, CV_8UC3, cv::Scalar(40, 80, 120));
    return sim::test_pattern_frame();
  });
  const auto outcomes = run_fetches(3);  // served 1 is start-up's test
  ASSERT_EQ(outcomes.size(), 3U);
  EXPECT_FALSE(outcomes[0].success);
  EXPECT_FALSE(outcomes[1].success);
  EXPECT_TRUE(outcomes[2].success && !outcomes[2].empty_frame);
  EXPECT_TRUE(log.contains("OBS Studio sent a 1440×1080 screenshot, not 1920×1080; skipped."));
  EXPECT_TRUE(log.contains("OBS Studio sent a 1080×1080 screenshot, not 1920×1080; skipped."));
}

TEST_F(ObsFetcherTest, FifteenFailuresWarnAtFiveAndTenWithARecoveryEachAndEndAtFifteen) {
  // Twenty faults and twenty fetches are more than needed, so the stop at fifteen comes from the
  // error count and not from running out of either.
  const auto outcomes = run_fetches(20, {}, [&] { server_.inject(ObsFault::FAILING_STATUS, 20); });
  ASSERT_EQ(outcomes.size(), 15U);
  for (std::size_t i = 0; i < 14; ++i) EXPECT_FALSE(outcomes[i].success || outcomes[i].fatal) << i;
  EXPECT_TRUE(outcomes[14].fatal);
  // A successful reconnection does not start the count again; if it did, the fifteenth failure
  // would be another fifth one and raise a warning instead of the fatal error.
  EXPECT_EQ(events_, (std::vector<std::pair<ErrorEvent, int>>{{ErrorEvent::ERROR_COUNT_WARNING, 5},
                                                              {ErrorEvent::ERROR_COUNT_WARNING, 10},
                                                              {ErrorEvent::ERROR_COUNT_FATAL, 15}}));
  EXPECT_EQ(server_.connections_accepted(), 3);  // start-up and one reconnection per warning
}

TEST_F(ObsFetcherTest, RecoveryReconnectsToAServerThatWasRestarted) {
  // The fifth fetch still fails although the server is back by then; the reconnection helps the
  // sixth. The fetcher keeps its start-up settings, so the restarted server has to answer on the
  // same port.
  const auto outcomes = run_fetches(
      6, [&](ErrorEvent) { server_.start(); },  // OBS Studio is back by the time the box is closed
      [&] { server_.stop(); });
  ASSERT_EQ(outcomes.size(), 6U);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_FALSE(outcomes[i].success || outcomes[i].fatal) << i;
  EXPECT_TRUE(outcomes[5].success && !outcomes[5].empty_frame);
  EXPECT_EQ(events_, (std::vector<std::pair<ErrorEvent, int>>{{ErrorEvent::ERROR_COUNT_WARNING, 5}}));
}

TEST_F(ObsFetcherTest, RecoveryAgainstAServerThatStaysDownEndsWithRecoveryFailed) {
  const auto outcomes = run_fetches(6, {}, [&] { server_.stop(); });
  ASSERT_EQ(outcomes.size(), 5U);
  EXPECT_TRUE(outcomes[4].fatal);
  // Both events belong to the fifth fetch: its warning leads to the reconnection, and that failure
  // is fatal at once, without waiting for fifteen errors.
  EXPECT_EQ(events_, (std::vector<std::pair<ErrorEvent, int>>{{ErrorEvent::ERROR_COUNT_WARNING, 5},
                                                              {ErrorEvent::RECOVERY_FAILED, 5}}));
}

TEST(ObsRecovery, WaitsThenReconnectsAndIdentifies) {
  ObsServer server({.password = "secret"});
  const auto started = Clock::now();
  const bool recovered = run_async([&]() -> asio::awaitable<bool> {
    auto client = std::make_shared<clients::obs::ObsClient>(server.port(), "secret");
    co_return co_await ObsRecovery(client, std::chrono::milliseconds(200))();
  }());
  EXPECT_TRUE(recovered);
  EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(200));
  // Counted before the second client below connects, so this one connection is the recovery's own.
  EXPECT_EQ(server.connections_accepted(), 1);
  const bool with_wrong_password = run_async([&]() -> asio::awaitable<bool> {
    auto client = std::make_shared<clients::obs::ObsClient>(server.port(), "wrong");
    co_return co_await ObsRecovery(client, std::chrono::seconds(0))();
  }());
  // A refused password is reported as false and does not throw.
  EXPECT_FALSE(with_wrong_password);
}

}  // namespace
}  // namespace arenavox::app::screenshots
