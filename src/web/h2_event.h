#pragma once
// A wake-up call between the coroutines of one HTTP/2 connection, which all run on the connection's executor:
// a waiter checks its condition, waits, and checks again; Notify wakes every waiter.
#include <chrono>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>

#include "web/asio_common.h"

namespace web {

class H2Event {
 public:
  explicit H2Event(const asio::any_io_executor& executor)
      : timer_(executor, std::chrono::steady_clock::time_point::max()) {}

  // Returns at the next Notify.
  Task<> Wait() {
    boost::system::error_code ignored;
    co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
  void Notify() { timer_.cancel(); }

 private:
  asio::steady_timer timer_;
};

}  // namespace web
