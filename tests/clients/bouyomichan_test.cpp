/*
 * Runs the speech client against a simulated server and checks what arrives there, how failures
 * are reported, and how many connections are used. The fixture drives each talk to completion on
 * its own event loop and turns the outcome into an exception pointer, which failure_of() unpacks
 * into a message and a nested cause. Server replies are scripted just before the talk they are
 * meant for, so the order of script() and talk() calls matters. Texts and connection counts are
 * then read back from the server and the client.
 */
#include "clients/bouyomichan.hpp"

#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/system/system_error.hpp>
#include <gtest/gtest.h>

#include "closed_port.hpp"
#include "sim/bouyomichan_server.hpp"
#include "support/async.hpp"

namespace arenavox::clients::bouyomichan {
namespace {

using namespace std::chrono_literals;
using sim::TalkReply;

// What a failed talk left: its message and, when nested, the transport error behind it.
struct Failure {
  std::string message;
  // Stays empty when the nested exception is not a system_error; has_cause is still true then.
  std::optional<boost::system::error_code> cause;
  bool has_cause = false;
};

// The pointer must not be null, since rethrowing a null exception_ptr is undefined. A talk that
// unexpectedly succeeds therefore must not be passed here.
Failure failure_of(const std::exception_ptr& error) {
  Failure failure;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    failure.message = e.what();
    try {
      // Does nothing when the exception carries no nested one, which leaves has_cause false.
      std::rethrow_if_nested(e);
    } catch (const boost::system::system_error& cause) {
      failure.has_cause = true;
      failure.cause = cause.code();
    } catch (...) {
      failure.has_cause = true;
    }
  }
  return failure;
}

constexpr const char* TIMED_OUT = "棒読みちゃん連携がタイムアウトしました";
constexpr const char* REQUEST_FAILED = "棒読みちゃん連携リクエストが失敗しました";

class BouyomichanClientTest : public ::testing::Test {
 protected:
  // Runs one talk to completion on the test's loop; gives its error, or null on success.
  std::exception_ptr talk(BouyomichanClient& client, std::string text, TalkOptions options = {}) {
    try {
      support::run_to_completion(loop, client.talk(std::move(text), options));
      return nullptr;
    } catch (...) {
      return std::current_exception();
    }
  }

  asio::io_context loop;
  // Declared before the client, whose initializer asks the server for its port.
  sim::BouyomichanServer server;
  BouyomichanClient client{server.port()};
};

TEST(BouyomichanClientUrl, CarriesExactlyTextAndSpeedInThatOrderWithEverythingReservedEscaped) {
  const auto url = BouyomichanClient::talk_url(50080, "a b+c&d=e#f%g、。", 150);
  EXPECT_EQ(url.scheme(), "http");
  EXPECT_EQ(url.host(), "localhost");
  EXPECT_EQ(url.port_number(), 50080);
  EXPECT_EQ(url.path(), "/talk");
  // The plus sign must become %2B, because a form decoder reads a bare plus as a space. The two
  // Japanese punctuation marks take three UTF-8 bytes each, hence six escapes at the end of the
  // text.
  EXPECT_EQ(url.encoded_query(), "text=a%20b%2Bc%26d%3De%23f%25g%E3%80%81%E3%80%82&speed=150");
  // An empty text keeps its parameter, and a negative speed is passed on unchanged.
  EXPECT_EQ(BouyomichanClient::talk_url(1, "", -1).encoded_query(), "text=&speed=-1");
}

TEST_F(BouyomichanClientTest, TextsOfAnyContentArriveIntactOverOneReusedConnection) {
  // The NUL is appended separately because a string built from a literal ends at the first NUL.
  // The last entry repeats 0xE3, the lead byte of a three-byte sequence, without the bytes that
  // must follow it, so the client has to treat text as plain bytes.
  const std::vector<std::string> texts = {
      "棒読みちゃんとの接続を確認しました。",
      "相手エイチピー、56%",
      "a b  c ",
      "&=+#?/%25%zz",
      "",
      "絵文字😀と\U0001F1EF\U0001F1F5",
      std::string("tab\tnewline\ncr\rnul") + '\0' + "\x01\x7f",
      std::string(20000, 'x') + std::string(3000, '\xe3'),  // long, and not valid UTF-8 at all
  };
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // The speed differs per text, so a mix-up between talks would show: the third text goes out
    // with 102.
    EXPECT_EQ(talk(client, texts[i], {.speed = static_cast<std::int64_t>(100 + i)}), nullptr) << i;
  }
  const auto talks = server.talks();
  ASSERT_EQ(talks.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(talks[i].text, texts[i]) << i;
    EXPECT_EQ(talks[i].speed, static_cast<int>(100 + i)) << i;
    EXPECT_EQ(talks[i].parameter_names, (std::vector<std::string>{"text", "speed"})) << i;
  }
  EXPECT_EQ(server.connections_accepted(), 1);
  EXPECT_EQ(client.connections_opened(), 1);
}

TEST_F(BouyomichanClientTest, AStatusOtherThan200FailsWithTheStatus) {
  // 201 is a success code in HTTP, yet it is refused like the error codes.
  for (unsigned status : {404U, 500U, 201U}) {
    server.script({TalkReply::respond(status)});
    const Failure failure = failure_of(talk(client, "x"));
    EXPECT_EQ(failure.message, "棒読みちゃん連携レスポンスが不正です: " + std::to_string(status));
  }
  // The failed statuses must not leave the client unusable.
  EXPECT_EQ(talk(client, "after"), nullptr);
}

TEST_F(BouyomichanClientTest, MisbehavingServersFailWithTheTransportErrorAsCauseAndTheNextTalkWorks) {
  struct Case {
    const char* name;
    TalkReply reply;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"garbage", TalkReply::of(TalkReply::Kind::GARBAGE), REQUEST_FAILED},
      {"closed without reply", TalkReply::of(TalkReply::Kind::CLOSE), REQUEST_FAILED},
      {"no reply at all", TalkReply::of(TalkReply::Kind::SILENT), TIMED_OUT},
      {"reply too late", TalkReply::delayed(2s), TIMED_OUT},
  };
  for (const auto& c : cases) {
    server.script({c.reply});
    // The 300 ms limit is well below the 2 s delay of the late reply, so that case ends by
    // time-out.
    const Failure failure = failure_of(talk(client, c.name, {.timeout = 300ms}));
    EXPECT_EQ(failure.message, c.message) << c.name;
    EXPECT_TRUE(failure.has_cause) << c.name;
    // For the other cases the presence of a cause is checked, but not its code.
    if (std::string(c.message) == TIMED_OUT) {
      EXPECT_EQ(failure.cause, boost::beast::error::timeout) << c.name;
    }
    // The scripted reply is used up by now, so this talk gets a normal one. It has to succeed even
    // though the previous exchange broke off, possibly with a reply still on its way.
    EXPECT_EQ(talk(client, std::string(c.name) + " then", {.timeout = 2s}), nullptr) << c.name;
  }
}

TEST_F(BouyomichanClientTest, AReplySlowerThanThreeSecondsTimesOutByDefault) {
  server.script({TalkReply::delayed(5s)});
  const auto started = std::chrono::steady_clock::now();
  const Failure failure = failure_of(talk(client, "slow"));
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(failure.message, TIMED_OUT);
  EXPECT_GE(waited, 2900ms);
  // The upper bound lies below the server's 5 s delay, which shows that the time-out ended the
  // talk and not the reply.
  EXPECT_LT(waited, 4900ms);
}

TEST_F(BouyomichanClientTest, NothingListeningFailsAsARefusedRequest) {
  const testing::ClosedPort closed;
  BouyomichanClient nowhere(closed.port());
  const Failure failure = failure_of(talk(nowhere, "hello"));
  EXPECT_EQ(failure.message, REQUEST_FAILED);
  EXPECT_EQ(failure.cause, boost::asio::error::connection_refused);
}

TEST_F(BouyomichanClientTest, ASingleTextGoesOverAConnectionOfItsOwnAndLeavesTheKeptOneAlone) {
  const auto once = [&](std::string text) {
    try {
      support::run_to_completion(loop, client.talk_once(std::move(text)));
      // Spelled out as an exception_ptr because both returns must deduce the same type; a plain
      // nullptr would not.
      return std::exception_ptr();
    } catch (...) {
      return std::current_exception();
    }
  };
  EXPECT_EQ(once("one"), nullptr);
  server.script({TalkReply::respond(404)});
  EXPECT_NE(once("two"), nullptr);
  EXPECT_EQ(talk(client, "three"), nullptr);
  EXPECT_EQ(talk(client, "four"), nullptr);
  EXPECT_EQ(server.texts(), (std::vector<std::string>{"one", "two", "three", "four"}));
  // The texts "one" and "two" take a connection each, while "three" and "four" share the kept one,
  // which makes three. The client's own counter covers the kept connection alone and stays at 1.
  EXPECT_EQ(server.connections_accepted(), 3);
  EXPECT_EQ(client.connections_opened(), 1);
}

TEST_F(BouyomichanClientTest, AConnectionTheServerDroppedAfterItsReplyIsReplacedWithoutResendingAnything) {
  server.script({TalkReply{.drops_connection = true}});
  EXPECT_EQ(talk(client, "first"), nullptr);
  // Let the server's close arrive before the next text goes out.
  ASSERT_TRUE(server.wait_for_talks(1));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(talk(client, "second"), nullptr);
  // "first" appears once: its reply had arrived, so replacing the connection must not send it
  // again.
  EXPECT_EQ(server.texts(), (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(server.connections_accepted(), 2);
}

TEST_F(BouyomichanClientTest, AClosedKeptConnectionIsReopenedByTheNextText) {
  EXPECT_EQ(talk(client, "one"), nullptr);
  client.close();
  EXPECT_EQ(talk(client, "two"), nullptr);
  EXPECT_EQ(server.connections_accepted(), 2);
  EXPECT_EQ(client.connections_opened(), 2);
}

TEST_F(BouyomichanClientTest, OnlyTheLocalMachineIsEverContacted) {
  // Uses the HTTP client directly, because the speech client builds its URLs for localhost itself.
  // One target is a numeric address and the other a host name; both must be refused with
  // invalid_argument, not with a connection error.
  HttpClient http(loop.get_executor());
  EXPECT_THROW(support::run_to_completion(loop, http.get(boost::urls::url_view("http://192.0.2.1:80/talk"), 1s)),
               std::invalid_argument);
  EXPECT_THROW(support::run_to_completion(loop, http.get(boost::urls::url_view("http://example.com/talk"), 1s)),
               std::invalid_argument);
}

}  // namespace
}  // namespace arenavox::clients::bouyomichan
