#include "web/h2_connection.h"

#include <nghttp2/nghttp2.h>

#include <algorithm>

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/write.hpp>

#include "web/escaped_errors.h"

namespace web {
namespace {

using Clock = std::chrono::steady_clock;
using ErrorCode = boost::system::error_code;

constexpr size_t kReadSize = 64 * 1024;
// What was read goes to the session in slices, and once one read has kept the thread this long, the other
// connections of the thread get their turn before the next slice: a read full of tiny frames (streams opened
// and reset at once, by the thousand) would otherwise hold them all for a millisecond or more.
constexpr size_t kReceiveSlice = 4 * 1024;
constexpr auto kReceiveTurn = std::chrono::microseconds(100);
constexpr size_t kWriteBatch = 128 * 1024;  // frames gathered into one TLS write
// How long the last frames may wait for the peer to close its side before the socket is closed.
constexpr auto kLinger = std::chrono::seconds(1);

// One line for an error that escaped the connection's own work; the connection then ends.
void LogFailure(const std::string& remote_address, uint16_t remote_port) {
  LogEscapedError("HTTP/2 connection from " + remote_address + " port " + std::to_string(remote_port),
                  std::current_exception());
}

H2Limits LimitsOf(const ServerOptions& options) {
  H2Limits limits;
  limits.max_concurrent_streams = options.max_concurrent_streams;
  limits.max_header_bytes = options.max_header_bytes;
  limits.timeout = options.timeout;
  limits.send_timeout = options.send_timeout;
  return limits;
}

bool Bounded(std::chrono::nanoseconds wait) { return wait.count() > 0; }

// The shorter of two bounds on a wait, either of which may be none (zero or less).
std::chrono::nanoseconds Shorter(std::chrono::nanoseconds a, std::chrono::nanoseconds b) {
  if (!Bounded(a)) return b;
  if (!Bounded(b)) return a;
  return std::min(a, b);
}

}  // namespace

H2Connection::H2Connection(TlsStream& stream, const App& app, const ServerOptions& options, std::string remote_address,
                           uint16_t remote_port)
    : stream_(stream),
      executor_(stream.get_executor()),
      timeout_(options.timeout),
      write_timeout_(Shorter(options.send_timeout, options.timeout)),
      body_read_timeout_(options.body_read_timeout),
      max_streams_(options.max_concurrent_streams),
      remote_address_(std::move(remote_address)),
      remote_port_(remote_port),
      session_(
          executor_, LimitsOf(options), [this](std::shared_ptr<H2Stream> s) { StartRequest(std::move(s)); },
          [this] { return running_requests_ < max_streams_; }),
      exchange_(app, session_, options.max_body_bytes, options.timeout, executor_),
      idle_since_(Clock::now()),
      finished_(executor_),
      watch_timer_(executor_),
      linger_timer_(executor_) {}

Task<> H2Connection::Run() {
  // The watchdog below keeps the time; the stream's own timer would cut reads and writes alike.
  boost::beast::get_lowest_layer(stream_).expires_never();
  writing_ = true;
  watching_ = true;
  asio::co_spawn(executor_, WriteFrames(), asio::detached);
  asio::co_spawn(executor_, Watch(), asio::detached);
  try {
    co_await ReadFrames();
  } catch (...) {
    LogFailure(remote_address_, remote_port_);
  }
  reading_ended_ = true;
  linger_timer_.cancel();
  session_.OutputReady().Notify();
  while (writing_) co_await finished_.Wait();
  // Nothing more reaches the peer: requests still running see their streams closed.
  session_.CloseAll();
  watch_timer_.cancel();
  while (running_requests_ > 0 || watching_) co_await finished_.Wait();
}

void H2Connection::GoAway() { session_.GoAway(); }

void H2Connection::StartRequest(std::shared_ptr<H2Stream> stream) {
  stream->request.remote_address = remote_address_;
  stream->request.remote_port = remote_port_;
  ++running_requests_;
  asio::co_spawn(executor_, ServeRequest(std::move(stream)), asio::detached);
}

Task<> H2Connection::ServeRequest(std::shared_ptr<H2Stream> stream) {
  try {
    co_await ServeStream(exchange_, std::move(stream));
  } catch (...) {
    LogFailure(remote_address_, remote_port_);
    ErrorCode ignored;
    boost::beast::get_lowest_layer(stream_).socket().close(ignored);  // the session's state is unknown now
  }
  --running_requests_;
  idle_since_ = Clock::now();
  finished_.Notify();
  session_.OutputReady().Notify();  // the writer may be waiting for the last request to end
}

Task<> H2Connection::ReadFrames() {
  // Not zero-filled: an idle connection then holds only the pages its reads have used.
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[kReadSize]);
  for (;;) {
    ErrorCode error;
    size_t got = co_await stream_.async_read_some(asio::buffer(buffer.get(), kReadSize),
                                                  asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return;  // the peer left, or the connection was closed
    Clock::time_point turn_began = Clock::now();
    for (size_t fed = 0; fed < got;) {
      const size_t slice = std::min(kReceiveSlice, got - fed);
      if (!session_.Receive(buffer.get() + fed, slice)) co_return;
      fed += slice;
      if (fed < got && Clock::now() - turn_began >= kReceiveTurn) {
        co_await asio::post(executor_, asio::use_awaitable);
        turn_began = Clock::now();
      }
    }
  }
}

bool H2Connection::Idle() const {
  return !session_.GoingAway() && session_.Streams().empty() && running_requests_ == 0;
}

bool H2Connection::Drained() const {
  return session_.GoingAway() && session_.Streams().empty() && running_requests_ == 0;
}

Task<> H2Connection::WriteFrames() {
  std::string out;
  try {
    for (;;) {
      out.clear();
      if (!session_.TakeOutput(out, kWriteBatch)) break;
      if (out.empty()) {
        if (reading_ended_ || session_.Finished() || Drained()) break;
        co_await session_.OutputReady().Wait();
        continue;
      }
      write_started_ = Clock::now();
      ErrorCode error;
      co_await asio::async_write(stream_, asio::buffer(out), asio::redirect_error(asio::use_awaitable, error));
      write_started_.reset();
      if (error) break;
    }
  } catch (...) {
    LogFailure(remote_address_, remote_port_);
  }
  co_await Close();
  writing_ = false;
  finished_.Notify();
}

Task<> H2Connection::Close() {
  auto& socket = boost::beast::get_lowest_layer(stream_).socket();
  ErrorCode ignored;
  if (!reading_ended_) {
    // The peer sees the end after the last frames and closes its side; closing at once could make its
    // system discard them.
    socket.shutdown(asio::socket_base::shutdown_send, ignored);
    linger_timer_.expires_after(kLinger);
    co_await linger_timer_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
  socket.close(ignored);
}

Task<> H2Connection::Watch() {
  try {
    while (!reading_ended_) {
      Clock::time_point now = Clock::now();
      ApplyTimeouts(now);
      watch_timer_.expires_at(NextCheck(now));
      ErrorCode ignored;
      co_await watch_timer_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
  } catch (...) {
    LogFailure(remote_address_, remote_port_);
    ErrorCode ignored;
    boost::beast::get_lowest_layer(stream_).socket().close(ignored);  // no timeouts apply any more
  }
  watching_ = false;
  finished_.Notify();
}

// As over HTTP/1.1: a request must arrive, and an answer go out, within the timeout, and a connection with
// nothing to do is closed after it. A stream whose peer keeps its window shut on the answer is reset after
// the send timeout, and a connection whose peer reads nothing at all is closed after it: either way the
// answer's file and buffers go. A request body whose peer stops sending is reset after the body read timeout,
// as HTTP/1.1 drops its connection: its share of the body budgets goes back.
void H2Connection::ApplyTimeouts(Clock::time_point now) {
  if (write_started_ && Bounded(write_timeout_) && now - *write_started_ >= write_timeout_) {
    ErrorCode ignored;
    boost::beast::get_lowest_layer(stream_).socket().close(ignored);  // the peer reads nothing
    return;
  }
  for (const auto& [id, stream] : session_.Streams()) {
    if (DueAt(*stream) <= now) session_.Reset(*stream, NGHTTP2_CANCEL);
  }
  if (Bounded(timeout_) && Idle() && now - idle_since_ >= timeout_) session_.GoAway();
}

Clock::time_point H2Connection::DueAt(const H2Stream& stream) const {
  if (stream.resetting) return Clock::time_point::max();  // its reset is on its way
  Clock::time_point due = std::min(stream.deadline, stream.send_deadline);
  const Clock::time_point stalled_since = stream.body.WaitingSince();
  if (Bounded(body_read_timeout_) && stalled_since != Clock::time_point::max())
    due = std::min(due, stalled_since + body_read_timeout_);
  return due;
}

// A deadline set after this check lies at least the shorter of the write and body read timeouts (the shortest
// bounds) ahead of it, so checking that often, and at every deadline known now, finds each one in time.
Clock::time_point H2Connection::NextCheck(Clock::time_point now) const {
  const std::chrono::nanoseconds step = Shorter(write_timeout_, body_read_timeout_);
  Clock::time_point next = Bounded(step) ? now + step : Clock::time_point::max();
  if (write_started_ && Bounded(write_timeout_)) next = std::min(next, *write_started_ + write_timeout_);
  if (Bounded(timeout_) && Idle()) next = std::min(next, idle_since_ + timeout_);
  for (const auto& [id, stream] : session_.Streams()) next = std::min(next, DueAt(*stream));
  return std::max(next, now + std::chrono::milliseconds(1));
}

}  // namespace web
