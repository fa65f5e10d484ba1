#include "web/body_read_watch.h"

#include <algorithm>

namespace web {

using Clock = std::chrono::steady_clock;

// Shared with the timer's handler, which may run after the watch is gone (and then does nothing).
struct BodyReadWatch::State {
  State(boost::asio::ip::tcp::socket& stream, BodyReadDeadlines limits)
      : connection(&stream), deadlines(limits), timer(stream.get_executor()) {}

  // When the pending read runs out of time; the clock's end when none is pending or nothing bounds it.
  Clock::time_point Due() const {
    if (read_started == Clock::time_point::max()) return Clock::time_point::max();
    Clock::time_point due = deadlines.request_end;
    if (deadlines.between_reads.count() > 0) due = std::min(due, read_started + deadlines.between_reads);
    return due;
  }

  void Arm(const std::shared_ptr<State>& self) {
    const Clock::time_point due = Due();
    if (armed || due == Clock::time_point::max()) return;
    armed = true;
    timer.expires_at(due);
    timer.async_wait([self](const boost::system::error_code& error) {
      self->armed = false;
      if (error || self->stopped) return;
      if (self->Due() <= Clock::now()) {
        self->timed_out = true;
        boost::system::error_code ignored;
        self->connection->close(ignored);  // the pending read ends with an error
        return;
      }
      self->Arm(self);  // the read has moved on: wait for its own deadline
    });
  }

  boost::asio::ip::tcp::socket* connection;
  BodyReadDeadlines deadlines;
  boost::asio::steady_timer timer;
  Clock::time_point read_started = Clock::time_point::max();
  bool armed = false;
  bool stopped = false;
  bool timed_out = false;
};

BodyReadWatch::BodyReadWatch(boost::asio::ip::tcp::socket& connection, BodyReadDeadlines deadlines)
    : state_(std::make_shared<State>(connection, deadlines)) {}

BodyReadWatch::~BodyReadWatch() {
  state_->stopped = true;
  state_->timer.cancel();
}

void BodyReadWatch::ReadStarted() {
  state_->read_started = Clock::now();
  state_->Arm(state_);  // only when no wake-up is pending already: that one checks this read too
}

void BodyReadWatch::ReadEnded() { state_->read_started = Clock::time_point::max(); }

bool BodyReadWatch::TimedOut() const { return state_->timed_out; }

}  // namespace web
