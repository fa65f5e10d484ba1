// Large request bodies read on the bulk threads, over real sockets: whole and in order whichever way they
// come (an announced length in one write or in pieces, chunked, followed at once by the next request), within
// the deadline between reads, and a client that leaves halfway ends only its own request; the threads run at
// the system's idle priority.
#include <gtest/gtest.h>

#include <sched.h>

#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "loopback_server.h"
#include "web/app.h"
#include "web/bulk_threads.h"
#include "web/server.h"

namespace {

using namespace std::chrono_literals;
namespace asio = web::asio;
using tcp = asio::ip::tcp;

// Bytes that differ along the body, so that a lost, doubled or misplaced stretch shows.
std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + (i * 7 + i / 65536) % 26);
  return bytes;
}

std::string Chunked(const std::string& body, size_t piece) {
  std::string framed;
  for (size_t at = 0; at < body.size(); at += piece) {
    const std::string part = body.substr(at, piece);
    char size_line[32];
    std::snprintf(size_line, sizeof size_line, "%zx\r\n", part.size());
    framed += size_line + part + "\r\n";
  }
  return framed + "0\r\n\r\n";
}

class BulkBodyReadsTest : public test_support::LoopbackServerTest {
 protected:
  void SetUp() override {
    app_.Add(
        "POST", "/echo",
        [](web::Context& c) -> web::Task<> {
          c.String(200, c.Req().body);
          co_return;
        },
        {}, web::BodyBound{.limit = 64 << 20});
    // The handler reads the body itself, in pieces smaller than what the bulk threads take at once.
    app_.AddStreamed("POST", "/pieces", 64 << 20, [](web::Context& c) -> web::Task<> {
      std::string body;
      char piece[10000];
      while (const size_t got = co_await c.Body().Read(piece, sizeof piece)) body.append(piece, got);
      c.String(200, body);
    });
    app_.Add("GET", "/", [](web::Context& c) -> web::Task<> {
      c.String(200, "ok");
      co_return;
    });
  }

  void Start(std::chrono::milliseconds body_read_timeout = 10s) {
    Serve({.body_read_timeout = body_read_timeout, .bulk_threads = &bulk_});
  }

  // The served answer to GET / on a new connection: the server goes on.
  std::string StillServes() {
    tcp::socket socket = Connect();
    asio::write(socket, asio::buffer(std::string("GET / HTTP/1.1\r\nHost: test\r\nConnection: close\r\n\r\n")));
    const std::string answer = ReadUntilClosed(socket);
    return answer.substr(answer.find("\r\n\r\n") + 4);
  }

  static std::string Post(const std::string& framing, const std::string& body, const std::string& path = "/echo") {
    return "POST " + path + " HTTP/1.1\r\nHost: test\r\n" + framing + "\r\n\r\n" + body;
  }

  // Stops before the server's event loop goes, as in the server's main: members of the fixture's base go last.
  web::BulkThreads bulk_{1};
};

TEST_F(BulkBodyReadsTest, LargeBodiesArriveWholeHoweverTheyAreSent) {
  Start();
  const std::string body = Pattern(3 << 20);
  const std::string close = "GET / HTTP/1.1\r\nHost: test\r\nConnection: close\r\n\r\n";
  struct Case {
    const char* name;
    std::string request;
    size_t piece;  // sent in pieces of this size, a moment apart; 0: in one write
  };
  const Case cases[] = {
      {"announced length", Post("Content-Length: " + std::to_string(body.size()), body) + close, 0},
      {"announced length in pieces", Post("Content-Length: " + std::to_string(body.size()), body) + close, 300000},
      {"chunked", Post("Transfer-Encoding: chunked", Chunked(body, 70000)) + close, 0},
      {"chunked in pieces", Post("Transfer-Encoding: chunked", Chunked(body, 70000)) + close, 300000},
      {"announced length, read by the handler in small pieces",
       Post("Content-Length: " + std::to_string(body.size()), body, "/pieces") + close, 300000},
      {"chunked, read by the handler in small pieces",
       Post("Transfer-Encoding: chunked", Chunked(body, 70000), "/pieces") + close, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tcp::socket socket = Connect();
    if (c.piece == 0) {
      asio::write(socket, asio::buffer(c.request));
    } else {
      for (size_t at = 0; at < c.request.size(); at += c.piece) {
        asio::write(socket, asio::buffer(c.request.substr(at, c.piece)));
        std::this_thread::sleep_for(5ms);
      }
    }
    // The echo, then the answer to the request that came right behind the body.
    const std::string answers = ReadUntilClosed(socket);
    const size_t echo = answers.find("\r\n\r\n") + 4;
    ASSERT_GE(answers.size(), echo + body.size());
    EXPECT_TRUE(answers.compare(echo, body.size(), body) == 0);
    EXPECT_TRUE(answers.ends_with("\r\n\r\nok"));
  }
}

TEST_F(BulkBodyReadsTest, ALargeBodyThatStallsIsDroppedAtTheDeadlineBetweenReads) {
  Start(300ms);
  tcp::socket stalled = Connect();
  asio::write(stalled, asio::buffer(Post("Content-Length: " + std::to_string(4 << 20), Pattern(2 << 20))));
  EXPECT_EQ(ReadUntilClosed(stalled, 5s), "");  // closed without an answer
  EXPECT_EQ(StillServes(), "ok");
}

TEST_F(BulkBodyReadsTest, AClientThatLeavesHalfwayEndsOnlyItsOwnRequest) {
  Start();
  // Two of the four announced megabytes; a chunked body without its last chunk.
  const std::string body = Pattern(2 << 20), chunked = Chunked(body, 65536);
  const std::pair<std::string, std::string> halves[] = {
      {"Content-Length: " + std::to_string(4 << 20), body},
      {"Transfer-Encoding: chunked", chunked.substr(0, chunked.size() - 5)},
  };
  for (const auto& [framing, sent] : halves) {
    SCOPED_TRACE(framing);
    tcp::socket leaving = Connect();
    asio::write(leaving, asio::buffer(Post(framing, sent)));
    leaving.shutdown(tcp::socket::shutdown_send);
    const std::string answer = ReadUntilClosed(leaving);
    EXPECT_TRUE(answer.empty() || answer.starts_with("HTTP/1.1 400")) << answer.substr(0, 40);
    EXPECT_EQ(StillServes(), "ok");
  }
}

TEST(BulkThreadsTest, WorkRunsAtIdlePriorityAndTheCallerGoesOnOnItsOwnThread) {
  web::BulkThreads threads(2);
  asio::io_context io;
  int policy = -1;
  bool back_on_caller = false;
  std::string failure;
  asio::co_spawn(
      io,
      [&]() -> web::Task<> {
        policy = co_await threads.Run([] { return sched_getscheduler(0); });
        back_on_caller = io.get_executor().running_in_this_thread();
        try {
          co_await threads.Run([] { throw std::runtime_error("thrown by the work"); });
        } catch (const std::runtime_error& error) {
          failure = error.what();
        }
      },
      asio::detached);
  io.run();
  EXPECT_EQ(policy, SCHED_IDLE);
  EXPECT_TRUE(back_on_caller);
  EXPECT_EQ(failure, "thrown by the work");
}

}  // namespace
