// The server's bounds against slow, greedy and numerous clients, over real sockets: a request head has its own
// read deadline and a body one between its reads; a body beyond its route's bound is refused before it is read,
// and bodies together stay within the process's budget; an answer the peer does not take ends its connection;
// at the connection cap, connections that never sent a whole head give way, and the rest wait in the backlog.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "loopback_server.h"
#include "web/app.h"
#include "web/body_budget.h"
#include "web/server.h"

namespace {

using namespace std::chrono_literals;
namespace asio = web::asio;
using tcp = asio::ip::tcp;

class ServerResourceBoundsTest : public test_support::LoopbackServerTest {
 protected:
  static web::Task<> Echo(web::Context& c) {
    c.String(200, c.Req().body);
    co_return;
  }

  void Start(web::ServerOptions options) {
    app_.Add("POST", "/echo", Echo);
    app_.Add("GET", "/", [](web::Context& c) -> web::Task<> {
      c.String(200, "ok");
      co_return;
    });
    Serve(options);
  }

  // The status line of the answer to a request of `length` body bytes on `socket`, of which only `sent`
  // are sent.
  static std::string StatusOfPost(tcp::socket& socket, const std::string& path, size_t length, size_t sent) {
    return StatusLine(socket, "POST " + path + " HTTP/1.1\r\nHost: test\r\nContent-Length: " + std::to_string(length) +
                                  "\r\n\r\n" + std::string(sent, 'b'));
  }

  // The answer's status line to a request on `socket`.
  static std::string StatusLine(tcp::socket& socket, const std::string& request) {
    asio::write(socket, asio::buffer(request));
    std::string received;
    size_t end = asio::read_until(socket, asio::dynamic_buffer(received), "\r\n");
    return received.substr(0, end - 2);
  }
};

TEST_F(ServerResourceBoundsTest, HalfSentHeadIsDroppedAtItsDeadlineWhileASlowBodyIsNot) {
  Start({.timeout = 1h, .head_timeout = 300ms});
  tcp::socket half_head = Connect();
  asio::write(half_head, asio::buffer(std::string("GET / HTTP/1.1\r\nHost: test\r\nX-Slow: ")));
  EXPECT_EQ(ReadUntilClosed(half_head), "");  // closed without an answer

  tcp::socket slow_body = Connect();
  asio::write(slow_body, asio::buffer(std::string(
                             "POST /echo HTTP/1.1\r\nHost: test\r\nContent-Length: 4\r\nConnection: close\r\n\r\nab")));
  std::this_thread::sleep_for(1s);  // well past the head's deadline
  asio::write(slow_body, asio::buffer(std::string("cd")));
  const std::string answer = ReadUntilClosed(slow_body);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
  EXPECT_TRUE(answer.ends_with("\r\n\r\nabcd")) << answer;
}

TEST_F(ServerResourceBoundsTest, RequestTimeoutShorterThanTheHeadDeadlineStillBoundsTheHead) {
  Start({.timeout = 300ms, .head_timeout = 1h});
  tcp::socket half_head = Connect();
  asio::write(half_head, asio::buffer(std::string("GET / HTTP/1.1\r\n")));
  EXPECT_EQ(ReadUntilClosed(half_head), "");
}

TEST_F(ServerResourceBoundsTest, ConnectionsBeyondTheCapWaitInTheBacklogUntilOneCloses) {
  Start({.max_connections = 2});
  tcp::socket first = Connect(), second = Connect();
  const std::string request = "GET / HTTP/1.1\r\nHost: test\r\n\r\n";
  ASSERT_EQ(StatusLine(first, request), "HTTP/1.1 200 OK");
  ASSERT_EQ(StatusLine(second, request), "HTTP/1.1 200 OK");

  tcp::socket third = Connect();  // the kernel completes the handshake; the server has not accepted it
  auto answer = std::async(std::launch::async, [&] { return StatusLine(third, request); });
  EXPECT_EQ(answer.wait_for(500ms), std::future_status::timeout);
  first.close();
  const bool answered = answer.wait_for(10s) == std::future_status::ready;
  if (!answered) Unblock(third);
  ASSERT_TRUE(answered);
  EXPECT_EQ(answer.get(), "HTTP/1.1 200 OK");
}

TEST_F(ServerResourceBoundsTest, BodiesBeyondTheirRoutesBoundAreRefusedBeforeTheyAreRead) {
  app_.SetDefaultBody({.limit = 1024});
  app_.Add("POST", "/large", Echo, {}, {.limit = 64 << 10});
  Start({});
  struct Case {
    std::string path;
    size_t length;  // announced
    size_t sent;    // of it
    std::string status;
  };
  const Case cases[] = {
      {"/echo", 1024, 1024, "HTTP/1.1 200 OK"},
      {"/echo", 1025, 0, "HTTP/1.1 413 Payload Too Large"},     // answered with no byte of it sent
      {"/nowhere", 1025, 0, "HTTP/1.1 413 Payload Too Large"},  // no route: the default bound
      {"/large", 64 << 10, 64 << 10, "HTTP/1.1 200 OK"},
      {"/large", (64 << 10) + 1, 0, "HTTP/1.1 413 Payload Too Large"},
  };
  for (const Case& c : cases) {
    tcp::socket socket = Connect();
    EXPECT_EQ(StatusOfPost(socket, c.path, c.length, c.sent), c.status) << c.path << " " << c.length;
  }

  // Without a length, as soon as the bound is passed.
  tcp::socket chunked = Connect();
  EXPECT_EQ(StatusLine(chunked,
                       "POST /echo HTTP/1.1\r\nHost: test\r\nTransfer-Encoding: chunked\r\n\r\n"
                       "800\r\n" +
                           std::string(0x800, 'b') + "\r\n"),
            "HTTP/1.1 413 Payload Too Large");
}

TEST_F(ServerResourceBoundsTest, BodiesBeyondTheProcessBudgetAreRefusedWhileOthersHoldIt) {
  web::BodyBudget& budget = web::BodyBudget::Process();
  const uint64_t before = budget.Limit();
  budget.SetLimit(1 << 20);
  Start({});
  const size_t length = 768 << 10;  // two do not fit at once
  tcp::socket holding = Connect();
  const std::string head =
      "POST /echo HTTP/1.1\r\nHost: test\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
  asio::write(holding, asio::buffer(head + std::string(length / 2, 'a')));

  tcp::socket second = Connect();
  EXPECT_EQ(StatusOfPost(second, "/echo", length, length), "HTTP/1.1 503 Service Unavailable");

  asio::write(holding, asio::buffer(std::string(length - length / 2, 'a')));
  std::string answer;
  size_t end = asio::read_until(holding, asio::dynamic_buffer(answer), "\r\n");
  EXPECT_EQ(answer.substr(0, end - 2), "HTTP/1.1 200 OK");
  holding.close();
  // Its share went back with it.
  for (int i = 0; i < 100 && budget.Held() > 0; ++i) std::this_thread::sleep_for(10ms);
  tcp::socket third = Connect();
  EXPECT_EQ(StatusOfPost(third, "/echo", length, length), "HTTP/1.1 200 OK");
  budget.SetLimit(before);
}

// Memory the process holds besides bodies (connections, in a server under many clients) leaves bodies less.
TEST(BodyBudgetTest, MemoryHeldBesidesBodiesTakesItsPartOfTheLimit) {
  web::BodyBudget budget;
  budget.SetLimit(uint64_t{256} << 20);
  budget.CountResidentMemoryFromNow();
  // Resident, every page written: beyond the 64 MiB that come free, 160 MiB of the limit go to it. Mapped
  // directly, so that unmapping returns it at once (a sanitizer's allocator would hold a freed block back).
  const size_t size = size_t{224} << 20;
  void* others = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(others, MAP_FAILED);
  std::memset(others, 'x', size);
  EXPECT_FALSE(budget.TryTake(uint64_t{128} << 20));
  EXPECT_TRUE(budget.TryTake(uint64_t{16} << 20));
  ::munmap(others, size);
  std::this_thread::sleep_for(20ms);  // the resident size is read again at most every 10 ms
  EXPECT_TRUE(budget.TryTake(uint64_t{128} << 20));
  budget.Give(uint64_t{144} << 20);
}

// A large body moves to a larger room in slices: its bytes stay as they were, and once the old room is freed
// the budget holds the new room's share only.
TEST(BodyBudgetTest, ALargeBodyMovesToALargerRoomWhole) {
  web::BodyBudget budget;
  budget.SetLimit(uint64_t{256} << 20);
  std::string body(size_t{20} << 20, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7 % 251);
  const std::string before = body;
  asio::io_context io;
  web::BodyLease lease(budget);
  asio::co_spawn(io, lease.MakeRoom(body, body.size() + 1, uint64_t{1} << 30), asio::detached);
  io.run();
  EXPECT_TRUE(body == before);  // not EXPECT_EQ: megabytes of difference would flood the output
  EXPECT_GE(body.capacity(), before.size() * 2);
  EXPECT_EQ(lease.Held(), body.capacity());
  for (int i = 0; i < 100 && budget.Held() != lease.Held(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(budget.Held(), lease.Held());
}

TEST_F(ServerResourceBoundsTest, ABodyIsDroppedWhenItsNextPieceMissesTheDeadlineBetweenReads) {
  Start({.body_read_timeout = 300ms});
  // Pieces within the deadline of each other: served, though the whole body takes longer than it.
  tcp::socket steady = Connect();
  asio::write(steady, asio::buffer(std::string("POST /echo HTTP/1.1\r\nHost: test\r\nContent-Length: 4\r\n"
                                               "Connection: close\r\n\r\n")));
  for (const char* piece : {"a", "b", "c", "d"}) {
    std::this_thread::sleep_for(150ms);
    asio::write(steady, asio::buffer(std::string(piece)));
  }
  EXPECT_TRUE(ReadUntilClosed(steady).ends_with("\r\n\r\nabcd"));

  tcp::socket stalled = Connect();
  asio::write(stalled, asio::buffer(std::string("POST /echo HTTP/1.1\r\nHost: test\r\nContent-Length: 4\r\n\r\nab")));
  EXPECT_EQ(ReadUntilClosed(stalled, 5s), "");  // closed without an answer
}

TEST_F(ServerResourceBoundsTest, AnAnswerThePeerDoesNotTakeEndsItsConnectionAtTheSendDeadline) {
  const size_t size = 64 << 20;  // far beyond what the sockets' buffers hold
  app_.Add("GET", "/large", [size](web::Context& c) -> web::Task<> {
    c.String(200, std::string(size, 'x'));
    co_return;
  });
  Start({.send_timeout = 300ms});
  tcp::socket socket = Connect();
  asio::write(socket, asio::buffer(std::string("GET /large HTTP/1.1\r\nHost: test\r\n\r\n")));
  std::this_thread::sleep_for(2s);  // reads nothing
  const std::string received = ReadUntilClosed(socket);
  EXPECT_TRUE(received.starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_LT(received.size(), size);
}

TEST_F(ServerResourceBoundsTest, AtTheCapTheOldestConnectionWithoutAWholeHeadGivesWayToANewOne) {
  Start({.max_connections = 3});
  const std::string request = "GET / HTTP/1.1\r\nHost: test\r\n\r\n";
  // Older still, but it has sent a whole head: it stays.
  tcp::socket served = Connect();
  ASSERT_EQ(StatusLine(served, request), "HTTP/1.1 200 OK");
  tcp::socket oldest = Connect();
  asio::write(oldest, asio::buffer(std::string("GET / HTTP/1.1\r\nHo")));
  std::this_thread::sleep_for(100ms);
  tcp::socket younger = Connect();
  asio::write(younger, asio::buffer(std::string("GET / HTTP/1.1\r\nHo")));
  std::this_thread::sleep_for(100ms);

  tcp::socket fresh = Connect();
  auto answer = std::async(std::launch::async, [&] { return StatusLine(fresh, request); });
  const bool answered = answer.wait_for(10s) == std::future_status::ready;
  if (!answered) Unblock(fresh);
  ASSERT_TRUE(answered);
  EXPECT_EQ(answer.get(), "HTTP/1.1 200 OK");
  EXPECT_EQ(ReadUntilClosed(oldest, 5s), "");
  EXPECT_EQ(ReadUntilClosed(younger, 1s), "still open");
  EXPECT_EQ(ReadUntilClosed(served, 1s), "still open");
}

}  // namespace
