// The latency probe: when the OBS stand-in began to serve each screen, when each /talk reached
// the Bouyomi-chan stand-in, and the time between them.
#include "sim/latency.hpp"

#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "app/screenshots/obs.hpp"
#include "clients/bouyomichan.hpp"
#include "sim/screens.hpp"
#include "support/async.hpp"

namespace arenavox::sim {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

bool is_hp(const std::string& text) { return text.find("エイチピー") != std::string::npos; }
bool any(const std::string&) { return true; }

// Five screenshots leave three entries: a repeat of the screen before adds nothing, while the
// lobby is noted again when it returns after the command screen.
TEST(LatencyProbe, TheObsStandInNotesEachScreenWhenItBeginsToBeServed) {
  ObsServer server;
  const cv::Mat frame = draw_screen(Screen::BATTLE);
  const std::vector<std::string> screens = {"lobby", "lobby", "command", "command", "lobby"};
  std::size_t next = 0;
  // Each call moves on to the next name, and at() throws if the server asks for more than the five
  // listed.
  server.set_source("Game", [&]() { return NamedFrame{screens.at(next++), frame}; });
  const auto before = Clock::now();
  // One entry behind the screens, as the first screenshot has no reply here: replies[0] is the
  // second lobby, replies[1] the first command and replies[3] the last lobby.
  std::vector<Clock::time_point> replies;
  {
    boost::asio::io_context loop;
    auto fetcher = support::run_to_completion(
        loop, app::screenshots::ScreenshotFetcher::of_obs({.port = server.port(), .password = "", .source = "Game"}));
    for (std::size_t i = 1; i < screens.size(); ++i) {  // of_obs took the first as its test screenshot
      ASSERT_TRUE(support::run_to_completion(loop, fetcher->fetch()).has_value());
      replies.push_back(Clock::now());
    }
  }
  const std::vector<ScreenServed> served = server.screens_served();
  ASSERT_EQ(served.size(), 3U);
  EXPECT_EQ(served[0].screen, "lobby");
  EXPECT_EQ(served[1].screen, "command");
  EXPECT_EQ(served[2].screen, "lobby");
  EXPECT_GE(served[0].at, before);
  // Noted once its reply was written: before the program had it, after the one before.
  EXPECT_LE(served[1].at, replies[1]);
  // The second lobby was already answered by then, so a stamp taken for it cannot pass as the
  // command screen's.
  EXPECT_GE(served[1].at, replies[0]);
  EXPECT_LE(served[2].at, replies[3]);
}

TEST(LatencyProbe, TimesEachTalkFromTheScreenBefore) {
  const auto t0 = Clock::now();
  const std::vector<ScreenServed> screens = {
      {"command, turn 1", t0}, {"turn 1", t0 + 1s}, {"command, turn 2", t0 + 3s}, {"turn 2", t0 + 4s}};
  // Builds a talk that arrived `at` after t0, the same origin as the screens, so that the expected
  // latencies are exact and no real waiting is needed.
  const auto talk = [&](std::string text, Clock::duration at) {
    TalkRequest request;
    request.text = std::move(text);
    request.received_at = t0 + at;
    return request;
  };
  const std::vector<TalkRequest> talks = {talk("指示開始", 100ms), talk("相手エイチピー、100%", 200ms),
                                          talk("指示開始", 3100ms), talk("味方エイチピー、46、24%", 3300ms)};
  // The talk at 100ms comes first but does not speak of HP, so the filter passes over it to the
  // one at 200ms.
  EXPECT_EQ(time_to_talk(screens[0], talks, is_hp), 200ms);
  // Screen 3 begins at 4s and the last talk came at 3.3s: talks before the screen do not count,
  // even with a filter that takes them all.
  EXPECT_EQ(time_to_talk(screens[3], talks, any), std::nullopt);
  // Only the command screens at 0s and 3s are timed, each to its first HP talk: 200ms, and 3300ms
  // - 3000ms = 300ms.
  const std::vector<Clock::duration> latencies = talk_latencies(
      screens, talks, [](const std::string& screen) { return screen.starts_with("command"); }, is_hp);
  EXPECT_EQ(latencies, (std::vector<Clock::duration>{200ms, 300ms}));
}

TEST(LatencyProbe, TheBouyomichanStandInStampsEachTalkOnArrival) {
  BouyomichanServer server;
  const auto before = Clock::now();
  {
    boost::asio::io_context loop;
    clients::bouyomichan::BouyomichanClient client(server.port());
    support::run_to_completion(loop, client.talk("一つ目"));
    // Puts a known gap between the two talks. Stamps taken when the list is read, not on arrival,
    // would lie closer together than this and fail the check below.
    std::this_thread::sleep_for(20ms);
    support::run_to_completion(loop, client.talk("二つ目"));
    client.close();
  }
  const auto talks = server.talks();
  ASSERT_EQ(talks.size(), 2U);
  EXPECT_GE(talks[0].received_at, before);
  EXPECT_GE(talks[1].received_at - talks[0].received_at, 20ms);
  EXPECT_LE(talks[1].received_at, Clock::now());
}

}  // namespace
}  // namespace arenavox::sim
