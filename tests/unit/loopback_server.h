#pragma once
// A fixture for tests that talk to a real server over loopback: the server runs its own event loop on a thread
// of its own, and the test's clients are blocking sockets.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "web/app.h"
#include "web/server.h"

namespace test_support {

class LoopbackServerTest : public ::testing::Test {
 protected:
  using tcp = web::asio::ip::tcp;

  // Serves `app_` on a free port of 127.0.0.1.
  void Serve(web::ServerOptions options) {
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
    socket.connect(tcp::endpoint(web::asio::ip::make_address("127.0.0.1"), port_));
    return socket;
  }

  // Ends a blocking read that another thread is in (closing alone would not wake it).
  static void Unblock(tcp::socket& socket) {
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
  }

  // Everything the server sends until it closes the connection, or "still open" after `wait`.
  static std::string ReadUntilClosed(tcp::socket& socket, std::chrono::seconds wait = std::chrono::seconds(10)) {
    auto received = std::async(std::launch::async, [&socket] {
      std::string text;
      boost::system::error_code error;
      web::asio::read(socket, web::asio::dynamic_buffer(text), error);
      return text;
    });
    if (received.wait_for(wait) == std::future_status::ready) return received.get();
    Unblock(socket);
    received.get();
    return "still open";
  }

  web::asio::io_context io_;
  web::asio::executor_work_guard<web::asio::io_context::executor_type> work_{web::asio::make_work_guard(io_)};
  std::thread thread_;
  web::App app_;
  std::unique_ptr<web::Server> server_;
  uint16_t port_ = 0;
  web::asio::io_context client_io_;
};

}  // namespace test_support
