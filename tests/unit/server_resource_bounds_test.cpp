// The server's bounds against slow and numerous clients, over real sockets: a request head has its own read
// deadline (a body does not), and beyond the connection cap new connections wait in the listen backlog.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "web/app.h"
#include "web/server.h"

namespace {

using namespace std::chrono_literals;
namespace asio = web::asio;
using tcp = asio::ip::tcp;

class ServerResourceBoundsTest : public ::testing::Test {
 protected:
  void Start(web::ServerOptions options) {
    app_.Add("POST", "/echo", [](web::Context& c) -> web::Task<> {
      c.String(200, c.Req().body);
      co_return;
    });
    app_.Add("GET", "/", [](web::Context& c) -> web::Task<> {
      c.String(200, "ok");
      co_return;
    });
    server_ = std::make_unique<web::Server>(io_, app_, options);
    port_ = server_->Listen("127.0.0.1:0");
    thread_ = std::thread([this] { io_.run(); });
  }

  void TearDown() override {
    work_.reset();
    io_.stop();
    if (thread_.joinable()) thread_.join();
  }

  tcp::socket Connect() {
    tcp::socket socket(client_io_);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
    return socket;
  }

  // Ends a blocking read that another thread is in (closing alone would not wake it).
  static void Unblock(tcp::socket& socket) {
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
  }

  // Everything the server sends until it closes the connection, or "still open" after `wait`.
  static std::string ReadUntilClosed(tcp::socket& socket, std::chrono::seconds wait = 10s) {
    auto received = std::async(std::launch::async, [&socket] {
      std::string text;
      boost::system::error_code error;
      asio::read(socket, asio::dynamic_buffer(text), error);
      return text;
    });
    if (received.wait_for(wait) == std::future_status::ready) return received.get();
    Unblock(socket);
    received.get();
    return "still open";
  }

  // The answer's status line to a request on `socket`.
  static std::string StatusLine(tcp::socket& socket, const std::string& request) {
    asio::write(socket, asio::buffer(request));
    std::string received;
    size_t end = asio::read_until(socket, asio::dynamic_buffer(received), "\r\n");
    return received.substr(0, end - 2);
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{asio::make_work_guard(io_)};
  std::thread thread_;
  web::App app_;
  std::unique_ptr<web::Server> server_;
  uint16_t port_ = 0;
  asio::io_context client_io_;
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

}  // namespace
