#include "web/timed_socket.h"

namespace web {

using ErrorCode = boost::system::error_code;

TimedSocket::TimedSocket(asio::ip::tcp::socket socket) : state_(std::make_shared<State>(std::move(socket))) {}

TimedSocket::~TimedSocket() {
  if (state_) close();
}

void TimedSocket::close() {
  ErrorCode ignored;
  state_->closed = true;
  state_->socket.close(ignored);
  state_->timer.cancel();
}

void TimedSocket::expires_at(Clock::time_point deadline) {
  state_->deadline = deadline;
  Arm(state_);
}

// A deadline that moves later keeps the pending wake-up, which then checks and waits again: moving a deadline
// on at every write costs no timer change. Only an earlier one replaces it.
void TimedSocket::Arm(const std::shared_ptr<State>& state) {
  if (state->closed || state->deadline >= state->wakes_at) return;
  state->wakes_at = state->deadline;
  const unsigned wake = ++state->wake_count;
  state->timer.expires_at(state->deadline);
  state->timer.async_wait([state, wake](const ErrorCode& error) {
    if (wake != state->wake_count) return;  // replaced by an earlier wake-up
    state->wakes_at = Clock::time_point::max();
    if (error || state->closed || state->deadline == Clock::time_point::max()) return;
    if (state->deadline <= Clock::now()) {
      state->timed_out = true;
      ErrorCode ignored;
      state->socket.close(ignored);  // whatever waits on the socket ends now
      state->closed = true;
      return;
    }
    Arm(state);
  });
}

}  // namespace web
