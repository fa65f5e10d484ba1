#include "web/sendfile_writer.h"

#include <pthread.h>
#include <sys/sendfile.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <memory>

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>

#include "web/resource_bounds.h"

namespace web {
namespace {

using tcp = asio::ip::tcp;
using ErrorCode = boost::system::error_code;
using Clock = std::chrono::steady_clock;

// The most one call hands the kernel: a fast peer could otherwise take a whole large file in one call while
// the other connections of this thread wait.
constexpr uint64_t kPiece = 4 * 1024 * 1024;

// sendfile(2) has no MSG_NOSIGNAL: a write to a peer that has gone raises SIGPIPE, whose default action ends
// the process. The signal is blocked around the call and, when the call raised it, taken back before the old
// mask returns; it is directed at this thread, so no other thread sees it.
ssize_t SendfileWithoutSigpipe(int socket, int file, off_t* offset, size_t count) {
  sigset_t pipe_signal, previous;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
  ssize_t written = ::sendfile(socket, file, offset, count);
  const int error = errno;
  if (written < 0 && error == EPIPE) {
    const timespec no_wait{};
    sigtimedwait(&pipe_signal, nullptr, &no_wait);
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = error;
  return written;
}

// Waits until the socket has room again, at most until `deadline`.
Task<> WaitForRoom(tcp::socket& socket, asio::steady_timer& timer, Clock::time_point deadline) {
  // The timer's handler may run after this wait is over (both done in the same turn): the shared state tells
  // it whether the wait still stands.
  struct WaitState {
    bool waiting = true;
    bool expired = false;
  };
  auto state = std::make_shared<WaitState>();
  if (deadline != Clock::time_point::max()) {
    timer.expires_at(deadline);
    timer.async_wait([state, &socket](const ErrorCode& error) {
      if (error || !state->waiting) return;
      state->expired = true;
      ErrorCode ignored;
      socket.cancel(ignored);
    });
  }
  ErrorCode error;
  co_await socket.async_wait(tcp::socket::wait_write, asio::redirect_error(asio::use_awaitable, error));
  state->waiting = false;
  timer.cancel();
  if (state->expired) throw boost::system::system_error(asio::error::timed_out, "send");
  if (error) throw boost::system::system_error(error, "send");
}

}  // namespace

Task<> SendFileBody(tcp::socket& socket, const FileBody& body, std::chrono::nanoseconds wait, Clock::time_point end,
                    uint64_t& sent) {
  socket.native_non_blocking(true);  // a full socket answers at once, and the wait for room is asynchronous
  asio::steady_timer timer(socket.get_executor());
  sent = 0;
  while (sent < body.length) {
    if (Clock::now() >= end) throw boost::system::system_error(asio::error::timed_out, "send");
    off_t offset = static_cast<off_t>(body.offset + sent);
    const uint64_t piece = std::min(kPiece, body.length - sent);
    ssize_t written = SendfileWithoutSigpipe(socket.native_handle(), body.file.Fd(), &offset, piece);
    if (written > 0) {
      sent += static_cast<uint64_t>(written);
      // A whole piece went: the socket may take more, but the thread's other connections go first.
      if (static_cast<uint64_t>(written) == piece) co_await asio::post(socket.get_executor(), asio::use_awaitable);
      continue;
    }
    if (written == 0) co_return;  // the file ended before its length: it shrank
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK)
      throw boost::system::system_error(ErrorCode(errno, boost::system::system_category()), "sendfile");
    co_await WaitForRoom(socket, timer, WaitDeadline(wait, end));
  }
}

}  // namespace web
