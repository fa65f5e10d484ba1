#pragma once
// The deadlines of reading a request body from a connection, kept without a system call per read.
//
// A Beast stream with an expiry arms and cancels a timer around every read: at a few hundred thousand reads a
// second of a large upload, re-arming the kernel's timer costs more than the reads. Instead the reads run with
// no expiry of the stream's own, each read notes when it started (a clock read, no system call), and one timer
// wakes at the earliest moment a deadline could pass: it then checks the pending read's start and either closes
// the connection or sleeps until the next such moment. A steady upload thus wakes the timer about once per
// `client-body-timeout`, and a stalled one is still dropped on time.
#include <chrono>
#include <memory>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

namespace web {

// How long the body of a request may take: each read within `between_reads` of its start (zero: no such
// bound), the whole request by `request_end`.
struct BodyReadDeadlines {
  std::chrono::nanoseconds between_reads{0};
  std::chrono::steady_clock::time_point request_end = std::chrono::steady_clock::time_point::max();
};

class BodyReadWatch {
 public:
  // `connection` must outlive the reads that are watched; the watch itself may outlive it.
  BodyReadWatch(boost::asio::ip::tcp::socket& connection, BodyReadDeadlines deadlines);
  ~BodyReadWatch();
  BodyReadWatch(const BodyReadWatch&) = delete;
  BodyReadWatch& operator=(const BodyReadWatch&) = delete;

  // Around each read from the connection.
  void ReadStarted();
  void ReadEnded();
  // A deadline passed while a read waited: the watch closed the connection.
  bool TimedOut() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace web
