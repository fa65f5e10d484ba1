#pragma once
// A TCP socket with a deadline, under the server's own TLS stream: the subset of Beast's tcp_stream that the
// connection code uses (expires_after/at/never, socket, close), plus waits for readiness, which tcp_stream does
// not offer. When the deadline passes the socket is closed, so whatever waits on it ends with an error and
// TimedOut() tells why.
#include <chrono>
#include <memory>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "web/asio_common.h"

namespace web {

class TimedSocket {
 public:
  using executor_type = asio::ip::tcp::socket::executor_type;
  using Clock = std::chrono::steady_clock;

  explicit TimedSocket(asio::ip::tcp::socket socket);
  TimedSocket(TimedSocket&&) = default;
  TimedSocket& operator=(TimedSocket&&) = delete;
  ~TimedSocket();  // closes the socket

  executor_type get_executor() { return state_->socket.get_executor(); }
  asio::ip::tcp::socket& socket() { return state_->socket; }

  // The deadline covers every wait and read from now on, until it is set again.
  void expires_after(Clock::duration timeout) { expires_at(Clock::now() + timeout); }
  void expires_at(Clock::time_point deadline);
  void expires_never() { state_->deadline = Clock::time_point::max(); }
  void close();
  // The socket was closed because its deadline passed.
  bool TimedOut() const { return state_->timed_out; }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return state_->socket.async_read_some(buffers, std::forward<Token>(token));
  }
  template <class Token>
  auto async_wait(asio::ip::tcp::socket::wait_type what, Token&& token) {
    return state_->socket.async_wait(what, std::forward<Token>(token));
  }

 private:
  // Shared with the timer's handler, which may run after the socket's owner is gone (and then does nothing).
  struct State {
    explicit State(asio::ip::tcp::socket s) : socket(std::move(s)), timer(socket.get_executor()) {}

    asio::ip::tcp::socket socket;
    asio::steady_timer timer;
    Clock::time_point deadline = Clock::time_point::max();
    Clock::time_point wakes_at = Clock::time_point::max();  // the timer's pending wake-up; the clock's end: none
    unsigned wake_count = 0;                                // tells a wake-up that was replaced by a newer one
    bool timed_out = false;
    bool closed = false;
  };
  static void Arm(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_;
};

}  // namespace web
