#pragma once
// The framework's reverse proxy: forwards a request to one target over the shared outgoing client and
// streams the target's answer back.
#include <chrono>
#include <functional>

#include "common/url.h"
#include "web/context.h"
#include "web/http_client.h"

namespace web {

// How a proxy answers when its target cannot be reached.
enum class Unreachable {
  ServiceUnavailable,  // logged, then HttpError(503, "Service Unavailable") for the error handler
  BadGateway,          // 502 with no body, nothing logged
  LoggedBadGateway,    // logged, then 502 with no body
};

struct ProxyConfig {
  util::Url target;
  // True: the proxy steps aside and the next handler runs.
  std::function<bool(Context&)> skipper;
  // Last changes to the outgoing request before it is sent (path, extra headers).
  std::function<void(Context&, ClientRequest&)> rewrite;
  // The proxy middleware's own steps (X-Real-IP, X-Forwarded-Proto, the event-stream exception); off for a
  // plain single-host proxy.
  bool middleware_steps = true;
  Unreachable unreachable = Unreachable::ServiceUnavailable;
  // Each piece of a streamed answer goes out at once, through the gzip encoder too (event streams).
  bool flush_each_piece = false;
  // The server's timeout: the longest wait for the target (connecting, sending, each read); zero for none.
  std::chrono::nanoseconds timeout{0};
  // A joined tunnel is closed once nothing has moved for `timeout`; false: only when a side ends.
  bool tunnel_idle_bound = true;
};

// Sets X-Real-IP and X-Forwarded-Proto when absent; an Accept of exactly "text/event-stream" is left
// unanswered; otherwise sends the request (path joined to the target's, query, headers less hop-by-hop ones,
// X-Forwarded-For appended, Host kept) and writes the target's status, headers and body next to what earlier
// steps set, streaming the body as it arrives. Unreachable target: as `unreachable` says; the logged forms
// write "remote <target> unreachable, could not forward: <error>", secret query values in it redacted (the
// error quotes the URL asked for). A failure once the answer has begun marks it
// broken, so that the connection is closed instead of ending the body.
// A request to switch protocols (Connection: Upgrade) goes out with its Upgrade header; when the target
// answers 101 for that protocol, the answer goes back and the two connections are joined until either ends
// (or nothing moves for `timeout`).
Middleware Proxy(ProxyConfig config);

}  // namespace web
