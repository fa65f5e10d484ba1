#pragma once
// The process's shared outgoing HTTP client: a keep-alive connection pool per origin, TLS verification
// per settings, one deadline per call. Used for the database service, the proxies, etcd and the notebook.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "common/url.h"
#include "web/asio_common.h"
#include "web/byte_stream.h"
#include "web/cancel_signal.h"
#include "web/context.h"
#include "web/outgoing_body.h"

namespace web {

struct ClientRequest {
  std::string method = "GET";
  util::Url url;  // absolute: scheme, host, path, raw query
  Headers headers;
  std::string body;
  // When set, the body is sent from this source as it gives its bytes (`body` is then unused), while the
  // answer is awaited beside it: a target that answers before it has taken the whole body stops the sending,
  // and its connection is closed after the answer. Never sent twice.
  std::shared_ptr<OutgoingBody> body_stream;
  // When it fires, the call is abandoned at once: its connection is closed, never pooled, and the call fails
  // with TransportError. Must outlive the call and the ClientStream it gives.
  CancelSignal* cancel = nullptr;
};

struct ClientResponse {
  int status = 0;
  Headers headers;
  std::string body;
  std::string status_line;  // the status line after the version, as "404 Not Found"
};

// Transport failure: unreachable, deadline passed, malformed answer.
class TransportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An answer whose body is read piece by piece as it arrives. Reading it to its end gives the connection back
// to the pool; dropping it earlier closes the connection.
class ClientStream {
 public:
  struct State;
  explicit ClientStream(std::unique_ptr<State> state);
  ClientStream(ClientStream&&) noexcept;
  ClientStream& operator=(ClientStream&&) noexcept;
  ~ClientStream();

  int Status() const;
  const std::string& StatusLine() const;  // as "404 Not Found"
  const Headers& Header() const;
  // Reads what has arrived of the body (waiting for some) into `data`; 0 once the body has ended.
  // Throws TransportError.
  Task<size_t> Read(char* data, size_t size);
  // Appends the rest of the body to `body`.
  Task<> ReadAll(std::string& body);
  bool Done() const;  // the whole body has been read
  // The connection of a 101 answer, now speaking the protocol it switched to, as a byte stream that starts
  // with whatever the target sent after the header; it never goes back to the pool. Only once, and only
  // for a 101 answer; otherwise throws TransportError.
  std::unique_ptr<ByteStream> TakeOver();

 private:
  std::unique_ptr<State> state_;
};

// Each call runs on its caller's executor, which must run one step at a time (a strand, or a context with one
// thread): a call that streams its body reads the answer beside the writing, on that same executor.
class HttpClient {
 public:
  // Sends one request and reads the whole answer before `deadline`; throws TransportError.
  static Task<ClientResponse> Send(ClientRequest request, std::chrono::steady_clock::time_point deadline);
  // Sends one request and returns once the answer's header has arrived. There is no overall deadline: each
  // wait (connecting, sending, every read) may last `idle_timeout`, none when zero. Throws TransportError.
  static Task<ClientStream> Stream(ClientRequest request, std::chrono::nanoseconds idle_timeout);
  // Send, following redirects (301, 302, 303, 307, 308 with a Location) at most `max_redirects` times, all
  // before `deadline`. 301 to 303 go on as a GET without body; 307 and 308 repeat the method and body.
  // More redirects than that fail with TransportError.
  static Task<ClientResponse> SendFollowingRedirects(ClientRequest request,
                                                     std::chrono::steady_clock::time_point deadline, int max_redirects);
  // Whether https targets must present a certificate that verifies for their host name (the default); the
  // start-up sets it from the settings, for every outgoing request of the process.
  static void VerifyCertificates(bool verify);
};

}  // namespace web
