/*
 * Runs one web server over three I/O contexts and checks, through blocking loopback clients, how
 * connections are spread and how a shutdown ends them. The fixture builds the contexts, gives the
 * server pointers to them, listens on a free port and only then starts one thread per context. The
 * test thread runs none of them, so it can block on sockets and futures while the server works.
 * One route reports the serving context, and a slow one keeps requests in progress while a
 * shutdown runs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "web/app.h"
#include "web/server.h"

namespace {

using namespace std::chrono_literals;
namespace asio = web::asio;
using tcp = asio::ip::tcp;

// A server over several I/O contexts, each run by a thread of its own, as the program runs it.
class ServerContextsTest : public ::testing::Test {
 protected:
  static constexpr int kContexts = 3;

  void SetUp() override {
    for (int i = 0; i < kContexts; ++i) {
      contexts_.push_back(std::make_unique<asio::io_context>(1));
      list_.push_back(contexts_.back().get());
    }
    // Answers with the index of the context that serves the connection.
    app_.Add("GET", "/context", [this](web::Context& c) -> web::Task<> {
      // Identifies the context by its address. If none matches, the answer is -1, which the
      // spreading test would not accept.
      auto& running = asio::query(co_await asio::this_coro::executor, asio::execution::context);
      int index = -1;
      for (int i = 0; i < kContexts; ++i)
        if (&running == list_[i]) index = i;
      c.String(200, std::to_string(index));
    });
    app_.Add("GET", "/slow", [this](web::Context& c) -> web::Task<> {
      // Counted before the wait, so the test knows that the handler has begun and not merely that
      // the request was sent.
      ++slow_started_;
      // The wait lies between the graces the tests use: 400 ms fits within 2 s but not within 100
      // ms.
      asio::steady_timer timer(co_await asio::this_coro::executor, 400ms);
      co_await timer.async_wait(asio::use_awaitable);
      c.String(200, "late");
    });
    server_ = std::make_unique<web::Server>(list_, app_, web::ServerOptions{});
    port_ = server_->Listen("127.0.0.1:0");
    for (auto& context : contexts_) {
      // The guard keeps run() from returning when a context has nothing left to do, for example
      // once its connections are closed.
      work_.push_back(asio::make_work_guard(*context));
      threads_.emplace_back([&context = *context] { context.run(); });
    }
  }

  void TearDown() override {
    // Every context is stopped before the first join: the work guards are still held, so without
    // the stop run() would not return and join would hang.
    for (auto& context : contexts_) context->stop();
    for (auto& thread : threads_) thread.join();
  }

  bool Shutdown(std::chrono::milliseconds grace = 2s) {
    // The shutdown coroutine runs on the first context's thread while the test thread blocks on
    // the future for its result.
    return asio::co_spawn(*list_[0], server_->Shutdown(std::chrono::steady_clock::now() + grace), asio::use_future)
        .get();
  }

  // Starts a slow request on every context, shuts down with `grace` while they run, then collects the answers.
  bool ShutdownDuringSlowRequests(std::chrono::milliseconds grace, std::vector<std::string>& answers) {
    // Filled completely before the requests start, since they hold references to its elements, and
    // declared before the futures, which wait for their threads when destroyed.
    std::vector<tcp::socket> sockets;
    for (int i = 0; i < kContexts; ++i) sockets.push_back(Connect());
    std::vector<std::future<std::string>> pending;
    for (auto& socket : sockets)
      pending.push_back(std::async(std::launch::async, [&socket] { return Get(socket, "/slow"); }));
    while (slow_started_ < kContexts) std::this_thread::sleep_for(5ms);  // the requests are being answered
    bool finished = Shutdown(grace);
    for (auto& answer : pending) {
      try {
        answers.push_back(answer.get());
      } catch (const std::exception& error) {
        // A connection cut off makes the client throw; its text takes the answer's place, so there
        // is one entry per request.
        answers.push_back(error.what());
      }
    }
    return finished;
  }

  tcp::socket Connect() {
    tcp::socket socket(client_io_);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
    return socket;
  }

  // One kept-alive request on `socket`; the body of the answer.
  static std::string Get(tcp::socket& socket, const std::string& path = "/context") {
    std::string request = "GET " + path + " HTTP/1.1\r\nHost: test\r\n\r\n";
    asio::write(socket, asio::buffer(request));
    std::string received;
    // This may read past the blank line, so part or all of the body can already be in the buffer.
    size_t head_end = asio::read_until(socket, asio::dynamic_buffer(received), "\r\n\r\n");
    std::string head = received.substr(0, head_end);
    size_t length_at = head.find("Content-Length: ");
    if (length_at == std::string::npos) return "no length";
    size_t length = std::stoul(head.substr(length_at + 16));
    // The test also keeps the subtraction from wrapping. With a head of 80 bytes, a body of 4 and
    // 82 received, 2 more are read; with 84, none.
    if (received.size() < head_end + length)
      asio::read(socket, asio::dynamic_buffer(received), asio::transfer_exactly(head_end + length - received.size()));
    return received.substr(head_end, length);
  }

  // Members are destroyed in reverse order, so the server goes before the app and the contexts it
  // refers to.
  std::vector<std::unique_ptr<asio::io_context>> contexts_;
  std::vector<asio::io_context*> list_;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
  web::App app_;
  std::unique_ptr<web::Server> server_;
  uint16_t port_ = 0;
  std::atomic<int> slow_started_{0};
  asio::io_context client_io_;
};

TEST_F(ServerContextsTest, SpreadsConnectionsOverEveryContextAndKeepsEachOnOne) {
  std::vector<tcp::socket> sockets;
  std::vector<std::string> first;
  for (int i = 0; i < kContexts; ++i) {
    sockets.push_back(Connect());
    first.push_back(Get(sockets.back()));
  }
  // Sorted because the order in which contexts get connections is not part of the check, only that
  // each got one.
  std::sort(first.begin(), first.end());
  EXPECT_EQ(first, (std::vector<std::string>{"0", "1", "2"}));
  // A kept-alive connection stays on the context it was given.
  for (int i = 0; i < kContexts; ++i) {
    // Compared with another request on the same socket, as the sorted list no longer tells which
    // socket had which context.
    std::string again = Get(sockets[i]);
    EXPECT_EQ(again, Get(sockets[i]));
  }
}

TEST_F(ServerContextsTest, ShutdownClosesIdleConnectionsOfEveryContextAndStopsAccepting) {
  std::vector<tcp::socket> sockets;
  for (int i = 0; i < kContexts; ++i) {
    sockets.push_back(Connect());
    // A full answer proves the connection was accepted and is now idle, not still waiting in the
    // backlog.
    Get(sockets.back());
  }
  EXPECT_TRUE(Shutdown());
  for (auto& socket : sockets) {
    char byte;
    boost::system::error_code error;
    socket.read_some(asio::buffer(&byte, 1), error);
    EXPECT_TRUE(error == asio::error::eof || error == asio::error::connection_reset) << error.message();
  }
  tcp::socket late(client_io_);
  boost::system::error_code error;
  late.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_), error);
  EXPECT_EQ(error, asio::error::connection_refused);
}

TEST_F(ServerContextsTest, ShutdownWaitsForRequestsInProgressOnEveryContext) {
  std::vector<std::string> answers;
  EXPECT_TRUE(ShutdownDuringSlowRequests(2s, answers));
  EXPECT_EQ(answers, std::vector<std::string>(kContexts, "late"));
}

TEST_F(ServerContextsTest, ShutdownReportsRequestsThatOutliveTheGrace) {
  std::vector<std::string> answers;
  // The slow handlers need 400 ms, so a grace of 100 ms runs out first. What the clients received
  // is left unchecked.
  EXPECT_FALSE(ShutdownDuringSlowRequests(100ms, answers));
}

}  // namespace
