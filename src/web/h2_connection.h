#pragma once
// An HTTP/2 connection over TLS: one coroutine reads frames into the session, one writes what the session
// produces, a watchdog applies the timeouts, and every request runs on a coroutine of its own.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/steady_timer.hpp>

#include "web/app.h"
#include "web/h2_event.h"
#include "web/h2_exchange.h"
#include "web/h2_session.h"
#include "web/server.h"
#include "web/tls_socket_stream.h"

namespace web {

using TlsStream = TlsSocketStream;

class H2Connection {
 public:
  // `stream` has completed its handshake with "h2" agreed.
  H2Connection(TlsStream& stream, const App& app, const ServerOptions& options, std::string remote_address,
               uint16_t remote_port);

  // Serves until the peer leaves, the connection fails or times out, or it has gone away (GoAway) and its
  // streams are done; returns once every request of the connection has finished.
  Task<> Run();
  // Announces the server's stop: the streams begun so far finish, then the connection closes.
  void GoAway();

 private:
  void StartRequest(std::shared_ptr<H2Stream> stream);
  Task<> ServeRequest(std::shared_ptr<H2Stream> stream);
  Task<> ReadFrames();
  Task<> WriteFrames();
  Task<> Close();
  Task<> Watch();
  void ApplyTimeouts(std::chrono::steady_clock::time_point now);
  // When the stream is next due for a reset: its request or answer is late, or its body stalled.
  std::chrono::steady_clock::time_point DueAt(const H2Stream& stream) const;
  std::chrono::steady_clock::time_point NextCheck(std::chrono::steady_clock::time_point now) const;
  bool Idle() const;     // nothing to do, and not going away
  bool Drained() const;  // gone away, and every stream is done

  TlsStream& stream_;
  asio::any_io_executor executor_;
  std::chrono::nanoseconds timeout_;
  std::chrono::nanoseconds write_timeout_;      // one write to the peer: the send timeout, within the timeout
  std::chrono::nanoseconds body_read_timeout_;  // a request body's reader waits at most this long for bytes
  uint32_t max_streams_;
  std::string remote_address_;
  uint16_t remote_port_;
  H2Session session_;
  H2Exchange exchange_;

  size_t running_requests_ = 0;
  bool reading_ended_ = false;
  bool writing_ = false;
  bool watching_ = false;
  std::optional<std::chrono::steady_clock::time_point> write_started_;
  std::chrono::steady_clock::time_point idle_since_;
  H2Event finished_;  // a request, the writer or the watchdog ended
  asio::steady_timer watch_timer_;
  asio::steady_timer linger_timer_;
};

}  // namespace web
