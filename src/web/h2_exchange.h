#pragma once
// One request and its answer on an HTTP/2 stream: the request's body is read whole, the app serves it as it
// would an HTTP/1.1 request, and the answer goes out through the session under flow control.
#include <chrono>
#include <cstdint>
#include <memory>

#include "web/app.h"
#include "web/h2_event.h"
#include "web/h2_session.h"
#include "web/h2_stream.h"

namespace web {

// What the streams of one connection share.
struct H2Exchange {
  H2Exchange(const App& application, H2Session& h2_session, uint64_t body_bound, std::chrono::nanoseconds wait_bound,
             const asio::any_io_executor& executor)
      : app(application),
        session(h2_session),
        max_body_bytes(body_bound),
        timeout(wait_bound),
        bodies_released(executor) {}

  const App& app;
  H2Session& session;
  uint64_t max_body_bytes;           // of one request; larger ones are answered 413
  std::chrono::nanoseconds timeout;  // how long an answer may take to go out; 0: no bound
  // Request bodies held by the connection's streams together stay within one request's bound: a stream whose
  // body would go beyond it stops reading (its window stays closed) until other streams are done.
  uint64_t bodies_held = 0;
  H2Event bodies_released;
};

// Serves the stream until its answer is out or it was reset; never throws.
Task<> ServeStream(H2Exchange& exchange, std::shared_ptr<H2Stream> stream);

}  // namespace web
