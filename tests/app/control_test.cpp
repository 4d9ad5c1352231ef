/*
 * Drives a running control server over real loopback connections with hand-written HTTP bytes, and
 * checks both the reply and which callbacks ran. Most tests use a fixture whose server has one
 * counting callback per request name: a test builds the bytes, sends them, reads the status from
 * the reply, then takes the counts. The callbacks run on the server's thread, so a mutex guards
 * the counts. The cost report and the port clash need other constructor arguments, so those tests
 * make their own servers.
 */
#include "app/control.hpp"

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "app/errors.hpp"

namespace arenavox::app::control {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

const std::vector<std::string> NAMES = {"team",  "types",  "opponent-hp", "ally-hp",
                                        "moves", "cursor", "screenshot",  "repeat"};

// Sends `bytes` on a fresh connection to 127.0.0.1:port and gives everything the server sent
// back until it closed the connection.
std::string exchange(std::uint16_t port, const std::string& bytes) {
  // The context is never run: the blocking socket calls below do their work on the calling thread.
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect({asio::ip::address_v4::loopback(), port});
  asio::write(socket, asio::buffer(bytes));
  std::string reply;
  boost::system::error_code error;
  // The read ends with an error even in the good case (end of file), so the overload that reports
  // it is used and whatever arrived is kept. Connecting and writing above still throw.
  asio::read(socket, asio::dynamic_buffer(reply), error);
  return reply;
}

// The status code of a reply, 0 when there is none.
int status_of(const std::string& reply) {
  if (!reply.starts_with("HTTP/1.")) return 0;
  // In "HTTP/1.1 204 No Content" the version fills positions 0 to 7 and a space position 8, so the
  // code is the three characters from 9.
  return std::stoi(reply.substr(9, 3));
}

// GoogleTest makes a new fixture for each test, so every test starts with its own server and no
// counted calls.
class ControlServerTest : public ::testing::Test {
 protected:
  ControlServerTest() {
    std::vector<requests::Request> table;
    for (const auto& name : NAMES) {
      table.push_back({'x', name, "", [this, name] {
                         const std::lock_guard lock(mutex);
                         ++calls[name];
                       }});
    }
    // Port 0 lets the system choose a free port, which the tests then read back from the server.
    // The limit of 1000 ms is what the idle connections at the end of the flood test wait out.
    server = std::make_unique<ControlServer>(0, std::move(table),
                                             ControlLimits{.time_limit = std::chrono::milliseconds(1000)});
  }

  std::string host() const { return "127.0.0.1:" + std::to_string(server->port()); }

  // Each line in `headers` must bring its own line ending, because the last one added here closes
  // the header block. A body is appended by the caller.
  std::string request(const std::string& method, const std::string& target, const std::string& headers = "") const {
    return method + " " + target + " HTTP/1.1\r\nHost: " + host() + "\r\n" + headers + "\r\n";
  }

  // Copying out and emptying happen under one lock, so a check sees just the calls made since the
  // previous one.
  std::map<std::string, int> take_calls() {
    const std::lock_guard lock(mutex);
    return std::exchange(calls, {});
  }

  std::mutex mutex;
  std::map<std::string, int> calls;  // written on the server's thread
  // Declared last, so it is destroyed first, while the mutex and the counts its callbacks use
  // still exist.
  std::unique_ptr<ControlServer> server;
};

TEST_F(ControlServerTest, EachRequestPathMakesItsRequestOnceAndIsAnswered204) {
  for (const auto& name : NAMES) {
    const std::string reply = exchange(server->port(), request("POST", "/request/" + name));
    EXPECT_EQ(status_of(reply), 204) << name << ": " << reply;
    // Comparing the whole map also catches a second call or a call to another name. The counts are
    // read as soon as the connection has closed, so this relies on the callback having run by
    // then.
    EXPECT_EQ(take_calls(), (std::map<std::string, int>{{name, 1}})) << name;
  }
  // Also with a small body, as some tools send one, and named "localhost".
  const std::string with_body = "POST /request/team HTTP/1.1\r\nHost: localhost:" + std::to_string(server->port()) +
                                "\r\nContent-Length: 2\r\n\r\n{}";
  EXPECT_EQ(status_of(exchange(server->port(), with_body)), 204);
  EXPECT_EQ(take_calls(), (std::map<std::string, int>{{"team", 1}}));
}

TEST_F(ControlServerTest, RefusedRequestsGetTheirStatusAndChangeNothing) {
  const std::string port = std::to_string(server->port());
  struct Case {
    const char* what;
    std::string bytes;
    int status;
  };
  // Cases built with request() carry the right Host and so differ from an accepted request in the
  // method, target, header or body under test. Those about Host itself, or about bytes that are
  // not well-formed HTTP, are written out by hand.
  const std::vector<Case> cases = {
      {"GET", request("GET", "/request/team"), 405},
      {"PUT", request("PUT", "/request/screenshot"), 405},
      {"unknown request", request("POST", "/request/everything"), 404},
      {"a query", request("POST", "/request/team?now=1"), 404},
      {"another path", request("POST", "/"), 404},
      {"foreign Host (DNS rebinding)", "POST /request/team HTTP/1.1\r\nHost: attacker.example:" + port + "\r\n\r\n",
       403},
      {"Host with another port", "POST /request/team HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n", 403},
      {"Host without port", "POST /request/team HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 403},
      {"no Host", "POST /request/team HTTP/1.0\r\n\r\n", 400},
      {"a web page's request", request("POST", "/request/team", "Origin: http://attacker.example\r\n"), 403},
      {"a sandboxed page's request", request("POST", "/request/team", "Origin: null\r\n"), 403},
      {"oversized header", request("POST", "/request/team", "X-Padding: " + std::string(8000, 'a') + "\r\n"), 431},
      {"oversized body", request("POST", "/request/team", "Content-Length: 100000\r\n") + std::string(100000, 'a'),
       413},
      {"not HTTP", "\x16\x03\x01\x02\x00 garbage\r\n\r\n", 400},
      {"malformed request line", "POST  /request/team HTTP/1.1\r\nHost: " + host() + "\r\n\r\n", 400},
      {"malformed Content-Length", request("POST", "/request/team", "Content-Length: lots\r\n"), 400},
  };
  for (const auto& c : cases) {
    const std::string reply = exchange(server->port(), c.bytes);
    EXPECT_EQ(status_of(reply), c.status) << c.what << ": " << reply;
    // A refusal status alone would not show that the callback was left alone; the empty map does.
    EXPECT_TRUE(take_calls().empty()) << c.what;
  }
  // The server still serves after all of them.
  EXPECT_EQ(status_of(exchange(server->port(), request("POST", "/request/repeat"))), 204);
}

// The request table is empty and a report callback is given instead, which counts how often the
// server asks for the text.
TEST(ControlServer, GetCostAnswersTheLatestCostReportAndRefusesWhatOtherPathsRefuse) {
  int reports = 0;
  const ControlServer server(0, {}, ControlLimits{.time_limit = std::chrono::milliseconds(1000)}, [&reports] {
    ++reports;
    return std::string("whole frame 19.4 ms\n");
  });
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";
  const std::string reply = exchange(server.port(), "GET /cost HTTP/1.1\r\n" + host + "\r\n");
  EXPECT_EQ(status_of(reply), 200) << reply;
  // Including the blank line that ends the headers proves that the body is exactly the report,
  // with nothing before or after it.
  EXPECT_TRUE(reply.ends_with("\r\n\r\nwhole frame 19.4 ms\n")) << reply;
  EXPECT_NE(reply.find("text/plain"), std::string::npos);
  struct Case {
    const char* what;
    std::string bytes;
    int status;
  };
  const std::vector<Case> cases = {
      {"POST", "POST /cost HTTP/1.1\r\n" + host + "\r\n", 405},
      {"a query", "GET /cost?all HTTP/1.1\r\n" + host + "\r\n", 404},
      {"foreign Host", "GET /cost HTTP/1.1\r\nHost: attacker.example:" + std::to_string(server.port()) + "\r\n\r\n",
       403},
      {"a web page's request", "GET /cost HTTP/1.1\r\n" + host + "Origin: http://attacker.example\r\n\r\n", 403},
  };
  for (const auto& c : cases) {
    const std::string refused = exchange(server.port(), c.bytes);
    EXPECT_EQ(status_of(refused), c.status) << c.what << ": " << refused;
    EXPECT_EQ(refused.find("whole frame"), std::string::npos) << c.what;
  }
  // A 405 reply has to name the method that the path does accept.
  EXPECT_NE(exchange(server.port(), "POST /cost HTTP/1.1\r\n" + host + "\r\n").find("Allow: GET"), std::string::npos);
  // Of the six exchanges above only the first was answered with a report; the four refused cases
  // and the last POST must not have produced one.
  EXPECT_EQ(reports, 1);
}

// The fixture passes no report callback, so the path is unknown (404) rather than present with an
// empty report.
TEST_F(ControlServerTest, WithoutACostReportThereIsNoCostPath) {
  EXPECT_EQ(status_of(exchange(server->port(), request("GET", "/cost"))), 404);
}

TEST_F(ControlServerTest, ItListensOn127001Only) {
  for (const auto* address : {"::1", "127.0.0.2"}) {
    asio::io_context io;
    tcp::socket socket(io);
    boost::system::error_code error;
    socket.connect({asio::ip::make_address(address), server->port()}, error);
    EXPECT_EQ(error, asio::error::connection_refused) << address;
  }
}

TEST_F(ControlServerTest, AFloodOfRequestsIsServedWithoutQueueingWork) {
  // Many clients at once, each with a few requests in a row.
  std::vector<std::thread> clients;
  std::atomic<int> answered{0};
  for (int client = 0; client < 16; ++client) {
    clients.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        try {
          // At most 16 × 50 = 800 requests can count. A connection dropped early either throws or
          // leaves an empty reply with status 0, and neither is counted.
          if (status_of(exchange(server->port(), request("POST", "/request/screenshot"))) == 204) ++answered;
        } catch (const std::exception&) {
          // Closed at once while the server was serving its limit of connections.
        }
      }
    });
  }
  // All clients must be finished before the totals are compared, or `answered` could still grow.
  for (auto& client : clients) client.join();
  EXPECT_GT(answered.load(), 0);
  // Equality works both ways: each 204 stands for one call, and no call was made for a request
  // that went without its 204.
  EXPECT_EQ(take_calls(), (std::map<std::string, int>{{"screenshot", answered.load()}}));
  // A client that opens a connection and sends nothing holds it only until the time limit.
  asio::io_context io;
  // The vector keeps the sockets open through the sleep; closing them here would free the server's
  // connections without the time limit.
  std::vector<tcp::socket> idle;
  for (int i = 0; i < 8; ++i) {
    idle.emplace_back(io);
    idle.back().connect({asio::ip::address_v4::loopback(), server->port()});
  }
  // Longer than the fixture's limit of 1000 ms, so the idle connections have expired when the next
  // request is sent.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(status_of(exchange(server->port(), request("POST", "/request/team"))), 204);
}

// `first` stays alive and holds its port while the second constructor tries to bind it, so the
// error has to come from construction itself.
TEST(ControlServer, APortInUseIsAConfigurationError) {
  const ControlServer first(0, {});
  EXPECT_THROW(ControlServer(first.port(), {}), errors::ConfigurationError);
}

}  // namespace
}  // namespace arenavox::app::control
