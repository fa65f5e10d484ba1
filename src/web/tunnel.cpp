#include "web/tunnel.h"

#include <memory>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/system_error.hpp>

#include "web/escaped_errors.h"

namespace web {
namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kPiece = 16 * 1024;

// What both directions and the idle watch share; everything runs on the caller's executor.
struct Tunnel {
  Tunnel(const asio::any_io_executor& executor, ByteStream& first, ByteStream& second)
      : a(first), b(second), watch(executor), other_ended(executor) {
    other_ended.expires_at(Clock::time_point::max());
  }

  // Ends both directions: their waits fail and they stop.
  void CloseBoth() {
    if (closed) return;
    closed = true;
    a.Close();
    b.Close();
  }

  ByteStream& a;
  ByteStream& b;
  bool closed = false;
  bool other_done = false;
  Clock::time_point last_move = Clock::now();
  asio::steady_timer watch;        // the idle bound
  asio::steady_timer other_ended;  // cancelled when the spawned direction has ended
};

Task<> Copy(ByteStream& from, ByteStream& to, Tunnel& tunnel) {
  auto piece = std::make_unique_for_overwrite<char[]>(kPiece);
  try {
    for (;;) {
      size_t got = co_await from.ReadSome(piece.get(), kPiece);
      if (got == 0) break;
      tunnel.last_move = Clock::now();
      co_await to.Write(std::string_view(piece.get(), got));
      tunnel.last_move = Clock::now();
    }
  } catch (const boost::system::system_error&) {
    // Either connection failed or was closed: the tunnel ends the same way as on a clean end.
  } catch (...) {
    LogEscapedError("tunnel", std::current_exception());
  }
  tunnel.CloseBoth();
}

// Closes the tunnel once nothing has moved for `idle`; looks again when something did meanwhile.
void WatchIdle(std::shared_ptr<Tunnel> tunnel, std::chrono::nanoseconds idle) {
  tunnel->watch.expires_at(tunnel->last_move + idle);
  tunnel->watch.async_wait([tunnel, idle](const boost::system::error_code& error) {
    if (error || tunnel->closed) return;
    if (Clock::now() - tunnel->last_move >= idle) {
      tunnel->CloseBoth();
    } else {
      WatchIdle(tunnel, idle);
    }
  });
}

}  // namespace

Task<size_t> CountingByteStream::ReadSome(char* data, size_t size) {
  size_t got = co_await inner_.ReadSome(data, size);
  read_ += got;
  co_return got;
}

Task<> CountingByteStream::Write(std::string_view bytes) {
  co_await inner_.Write(bytes);
  written_ += bytes.size();
}

Task<> CopyBothWays(ByteStream& a, ByteStream& b, std::chrono::nanoseconds idle_timeout) {
  auto executor = co_await asio::this_coro::executor;
  auto tunnel = std::make_shared<Tunnel>(executor, a, b);
  if (idle_timeout.count() > 0) WatchIdle(tunnel, idle_timeout);
  asio::co_spawn(executor, Copy(b, a, *tunnel), [tunnel](std::exception_ptr) {
    tunnel->other_done = true;
    tunnel->other_ended.cancel();
  });
  co_await Copy(a, b, *tunnel);
  // The other direction fails at once now that both are closed; its frame refers to the streams.
  while (!tunnel->other_done) {
    boost::system::error_code ignored;
    co_await tunnel->other_ended.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
  tunnel->watch.cancel();
}

}  // namespace web
