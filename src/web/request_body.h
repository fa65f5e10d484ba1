#pragma once
// Request bodies that a route reads as a stream.
//
// Most routes get their body whole in Request::body, read by the server once the request is routed and before
// the chain runs, within the route's bound (App::BodyBoundOf) and the process's body budget (body_budget.h).
// A route registered with App::AddStreamed instead reads it itself, after its middlewares: the route guard
// refuses a request before a byte of its body is read, and "Expect: 100-continue" is answered only when the
// handler starts reading. Such a route has its own bound.
//
// The handler pulls the bytes through Context::Body(). Each protocol supplies the source by subclassing
// RequestBody and implementing Receive (and DeclaredLength when the length is known up front):
//  - HTTP/1.1 (http1_request_body.h) reads the message body from the connection, chunked or not;
//  - another protocol (an HTTP/2 stream's DATA frames) does the same for its own framing and hands its source
//    to Context::SetBody before it runs App::Serve. App::BodyBoundOf tells it whether the route streams.
// A context without a source serves Request::body through the same interface, so a handler works either way.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "web/asio_common.h"

namespace web {

class BodyLease;
class BulkThreads;

class RequestBody {
 public:
  explicit RequestBody(uint64_t limit) : limit_(limit) {}
  virtual ~RequestBody() = default;
  RequestBody(const RequestBody&) = delete;
  RequestBody& operator=(const RequestBody&) = delete;

  // Reads the next bytes into `data` (waiting for some); 0 at the end of the body. Throws HttpError(413) when
  // the body (declared or received) passes the bound, HttpError(400) when its framing is broken, and any other
  // exception when the connection fails.
  Task<size_t> Read(char* data, size_t size);
  // The whole rest of the body. With a lease, the memory it takes is charged to the body budget as it grows
  // (HttpError(503) when the budget cannot hold it).
  Task<std::string> ReadAll(BodyLease* lease = nullptr);
  // Appends the next bytes, up to `size`, to `body`; 0 at the end of the body. With a lease, the room it grows
  // into is charged to the budget first, within `bound` (BodyLease::MakeRoom). A large body's room is made on
  // the bulk threads (bulk_threads.h) when the protocol reads it there.
  Task<size_t> AppendTo(std::string& body, size_t size, BodyLease* lease, uint64_t bound);

  // The end of the body has been read: the connection may carry another request.
  bool Complete() const { return complete_; }
  uint64_t Received() const { return received_; }
  uint64_t Limit() const { return limit_; }
  // The length the client announced, when it did (none for a chunked body).
  std::optional<uint64_t> Length() const { return DeclaredLength(); }

 protected:
  // The protocol's part: the next bytes of the body, 0 at its end.
  virtual Task<size_t> Receive(char* data, size_t size) = 0;
  // The length the client announced, when it did.
  virtual std::optional<uint64_t> DeclaredLength() const { return std::nullopt; }
  // Where the byte work of the body runs from now on: the bulk threads once it is large, when the protocol
  // reads it there; none: on the caller's thread.
  virtual BulkThreads* BulkThreadsNow() const { return nullptr; }

 private:
  uint64_t limit_;
  uint64_t received_ = 0;
  bool started_ = false;
  bool complete_ = false;
};

// A body already in memory (a body the server read whole, or a test's).
class MemoryRequestBody final : public RequestBody {
 public:
  explicit MemoryRequestBody(std::string_view bytes) : RequestBody(bytes.size()), rest_(bytes) {}

 protected:
  Task<size_t> Receive(char* data, size_t size) override;
  std::optional<uint64_t> DeclaredLength() const override { return rest_.size(); }

 private:
  std::string_view rest_;
};

}  // namespace web
