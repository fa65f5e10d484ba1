#pragma once
// The HTTP/1.1 server: listeners (plain or TLS) whose connections each run as one coroutine that reads a
// request, passes it through the app and writes the answer, with keep-alive, timeouts and graceful shutdown.
// A TLS connection that agrees on "h2" is served by the HTTP/2 connection handler instead.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "web/app.h"
#include "web/asio_common.h"
#include "web/resource_bounds.h"

namespace web {

class BulkThreads;

struct ServerOptions {
  std::chrono::nanoseconds timeout = std::chrono::hours(1);     // reading a request; writing an answer
  std::chrono::nanoseconds head_timeout = kDefaultHeadTimeout;  // a request's head, and the TLS handshake
  // Descriptors held at once for connections and answers (resource_bounds.h); 0: the open-file limit's share,
  // less what the process holds outside that count.
  size_t max_connections = 0;
  uint64_t max_body_bytes = uint64_t{1} << 30;                           // the largest whole body of any route
  std::chrono::nanoseconds body_read_timeout = kDefaultBodyReadTimeout;  // between two reads of a request body
  std::chrono::nanoseconds send_timeout = kDefaultSendTimeout;           // the peer takes nothing: its connection ends
  uint32_t max_header_bytes = 1 << 20;                                   // larger headers are refused with 431
  uint32_t max_concurrent_streams = 250;                                 // requests at once on one HTTP/2 connection
  // Where large HTTP/1.1 bodies are read (bulk_threads.h); none: on the connection's own I/O thread.
  BulkThreads* bulk_threads = nullptr;
};

// The prepared TLS settings of a listener (see tls_config.h).
struct TlsSetup;

class Server {
 public:
  // `io` may be run by any number of threads.
  Server(asio::io_context& io, const App& app, ServerOptions options);
  // Accepts on the first context and hands the connections round-robin to all of them, so that a process
  // running one context per core spreads its connections over the cores. Each context must be run by
  // exactly one thread: a connection's steps are then serialized without a strand.
  Server(std::vector<asio::io_context*> contexts, const App& app, ServerOptions options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds `address` (":port" for every interface, or "host:port"), prints the start notice and starts
  // accepting; returns the bound port. Throws std::runtime_error with the failure's text when the address
  // cannot be bound.
  uint16_t Listen(std::string_view address, std::shared_ptr<TlsSetup> tls = nullptr);

  // Stops accepting, closes idle connections and lets requests in progress finish. False when some were
  // still running at `deadline`.
  Task<bool> Shutdown(std::chrono::steady_clock::time_point deadline);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace web
