#include "web/escaped_errors.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/log_output.h"
#include "web/app.h"
#include "web/server.h"

namespace {

using namespace std::chrono_literals;
namespace asio = web::asio;
using tcp = asio::ip::tcp;

// An operation that, instead of resuming its waiter, throws from inside the I/O thread's handler: how Beast's
// field container failed on a header value of 64 KiB. The waiter's coroutine is then dropped, never resumed.
template <class Token>
auto ThrowFromTheIoThread(asio::any_io_executor executor, Token&& token) {
  return asio::async_initiate<Token, void()>(
      [executor](auto waiter) {
        asio::post(executor,
                   [waiter = std::move(waiter)]() mutable { throw std::length_error("field value too large"); });
      },
      token);
}

// The process's error lines go to a file of the test's own.
class EscapedErrors : public ::testing::Test {
 protected:
  void SetUp() override {
    log_path_ = std::filesystem::temp_directory_path() / ("sorvane-escaped-" + std::to_string(::getpid()));
    util::log::UseFiles(::open(log_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644),
                        ::open("/dev/null", O_WRONLY | O_CLOEXEC), false);
  }
  void TearDown() override {
    util::log::CloseFiles();
    std::filesystem::remove(log_path_);
  }

  // The log lines that tell of an error that ended some work.
  std::vector<std::string> EndedByAnError() {
    std::ifstream file(log_path_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);)
      if (line.find("level=error") != std::string::npos && line.find("ended by an error") != std::string::npos)
        lines.push_back(line);
    return lines;
  }

  std::filesystem::path log_path_;
};

TEST_F(EscapedErrors, AnExceptionThatLeavesAHandlerIsLoggedAndTheContextRunsOn) {
  asio::io_context io;
  bool later_handler_ran = false;
  asio::post(io, [] { throw std::runtime_error("stray"); });
  asio::post(io, [&] { later_handler_ran = true; });
  web::RunContext(io);
  EXPECT_TRUE(later_handler_ran);
  auto lines = EndedByAnError();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("stray"), std::string::npos) << lines[0];
}

// A server run as the program runs it, with routes whose work throws where nothing of the request catches it.
class ThrowingConnections : public EscapedErrors {
 protected:
  void SetUp() override {
    EscapedErrors::SetUp();
    app_.Add("GET", "/ok", [](web::Context& c) -> web::Task<> {
      c.String(200, "ok");
      co_return;
    });
    // Switches protocols, then throws while the connection is its own.
    app_.Add("GET", "/switch", [](web::Context& c) -> web::Task<> {
      c.Res().status = 101;
      c.Res().headers.Set("Connection", "Upgrade");
      c.Res().headers.Set("Upgrade", "test");
      c.Res().committed = true;
      c.Res().take_over = [](web::ByteStream&) -> web::Task<> { throw std::runtime_error("tunnel broke"); };
      co_return;
    });
    app_.Add("GET", "/escape", [](web::Context& c) -> web::Task<> {
      co_await ThrowFromTheIoThread(co_await asio::this_coro::executor, asio::use_awaitable);
      c.String(200, "never");
    });
    server_ = std::make_unique<web::Server>(std::vector<asio::io_context*>{&io_}, app_, web::ServerOptions{});
    port_ = server_->Listen("127.0.0.1:0");
    thread_ = std::thread([this] { web::RunContext(io_); });
  }
  void TearDown() override {
    io_.stop();
    thread_.join();
    EscapedErrors::TearDown();
  }

  tcp::socket Connect() {
    tcp::socket socket(client_io_);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
    return socket;
  }

  // Sends a GET of `path` and reads until the server closes the connection; what arrived.
  std::string GetUntilClosed(const std::string& path) {
    tcp::socket socket = Connect();
    asio::write(socket, asio::buffer("GET " + path + " HTTP/1.1\r\nHost: test\r\nConnection: close\r\n\r\n"));
    std::string received;
    boost::system::error_code error;
    asio::read(socket, asio::dynamic_buffer(received), error);
    return received;
  }

  bool Shutdown() {
    auto deadline = std::chrono::steady_clock::now() + 2s;
    return asio::co_spawn(io_, server_->Shutdown(deadline), asio::use_future).get();
  }

  asio::io_context io_{1};
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  asio::io_context client_io_;
  web::App app_;
  std::unique_ptr<web::Server> server_;
  uint16_t port_ = 0;
  std::thread thread_;
};

TEST_F(ThrowingConnections, EachEndsOnlyItsOwnConnectionWithOneErrorLine) {
  struct Case {
    std::string path;
    std::string answer_start;  // what the client sees before the connection ends
    std::string logged;
  };
  const std::vector<Case> cases = {
      {"/switch", "HTTP/1.1 101 Switching Protocols\r\n", "tunnel broke"},
      {"/escape", "", "field value too large"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(GetUntilClosed(c.path).starts_with(c.answer_start)) << c.path;
    // The server goes on: a new connection is served.
    EXPECT_TRUE(GetUntilClosed("/ok").starts_with("HTTP/1.1 200 OK\r\n")) << c.path;
  }
  std::this_thread::sleep_for(50ms);  // the dropped coroutine is destroyed on the I/O thread
  auto lines = EndedByAnError();
  ASSERT_EQ(lines.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_NE(lines[i].find(cases[i].logged), std::string::npos) << lines[i];
  // No connection is left behind to hold up the stop until its deadline.
  EXPECT_TRUE(Shutdown());
}

}  // namespace
