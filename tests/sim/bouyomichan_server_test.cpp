#include "sim/bouyomichan_server.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/url/url_view.hpp>
#include <gtest/gtest.h>

#include "clients/bouyomichan.hpp"
#include "support/async.hpp"

namespace arenavox::sim {
namespace {

using namespace std::chrono_literals;
using clients::bouyomichan::HttpClient;

class BouyomichanServerTest : public ::testing::Test {
 protected:
  unsigned get(const std::string& target) {
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + target;
    return support::run_to_completion(loop, http.get(boost::urls::url_view(url), 2s)).status;
  }

  boost::asio::io_context loop;
  BouyomichanServer server;
  // Built from the loop's executor, so it has to stay declared after the loop.
  HttpClient http{loop.get_executor()};
};

TEST_F(BouyomichanServerTest, DecodesTheQueryAsAFormAndReportsEachTalkAsItArrives) {
  std::vector<std::string> announced;
  server.on_talk([&](const TalkRequest& talk) { announced.push_back(talk.text); });
  // In a form a plus means a space, so the literal plus travels as %2B; %E3%80%82 is 。 in UTF-8.
  EXPECT_EQ(get("/talk?text=a+b%2Bc%E3%80%82&speed=90"), 200U);
  EXPECT_EQ(get("/talk?speed=abc&voice=1"), 200U);
  const auto talks = server.talks();
  ASSERT_EQ(talks.size(), 2U);
  EXPECT_EQ(talks[0].text, "a b+c。");
  EXPECT_EQ(talks[0].speed, 90);
  EXPECT_EQ(talks[0].target, "/talk?text=a+b%2Bc%E3%80%82&speed=90");
  EXPECT_EQ(talks[1].text, "");
  // A speed that is no number is dropped rather than refused: the reply was still 200.
  EXPECT_EQ(talks[1].speed, std::nullopt);
  EXPECT_EQ(talks[1].parameter_names, (std::vector<std::string>{"speed", "voice"}));
  EXPECT_EQ(announced, (std::vector<std::string>{"a b+c。", ""}));
}

TEST_F(BouyomichanServerTest, OtherPathsAreNotFoundAndNotRecorded) {
  // Begins with /talk, so matching by prefix would wrongly accept it.
  EXPECT_EQ(get("/talkx?text=a"), 404U);
  EXPECT_EQ(get("/"), 404U);
  EXPECT_TRUE(server.talks().empty());
}

TEST_F(BouyomichanServerTest, ScriptedRepliesComeFirstThenTheDefault) {
  server.set_default_reply(TalkReply::respond(503));
  server.script({TalkReply::respond(200), TalkReply::respond(404)});
  EXPECT_EQ(get("/talk?text=1"), 200U);
  EXPECT_EQ(get("/talk?text=2"), 404U);
  EXPECT_EQ(get("/talk?text=3"), 503U);
  // With no time to wait, this only asks whether three talks are already there.
  EXPECT_TRUE(server.wait_for_talks(3, 0ms));
  EXPECT_FALSE(server.wait_for_talks(4, 0ms));
}

}  // namespace
}  // namespace arenavox::sim
