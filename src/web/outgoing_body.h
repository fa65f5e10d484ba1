#pragma once
// A request body that the outgoing client pulls from while it sends, so that a large body passes through
// without being held whole: its length is known up front, its bytes come as the source gives them, and the
// source is asked for more only once the last piece has gone out (the slower side sets the pace).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "web/asio_common.h"

namespace web {

class CancelSignal;
class RequestBody;

class OutgoingBody {
 public:
  virtual ~OutgoingBody() = default;
  // The number of bytes the body has: the request's Content-Length.
  virtual uint64_t Length() const = 0;
  // The next bytes into `data`, at most `size` (waiting for some); 0 only after Length bytes. Throws when the
  // source fails; the request is then abandoned, never sent again.
  virtual Task<size_t> Pull(char* data, size_t size) = 0;
};

// `prefix`, then the next `rest_length` bytes of an incoming request's body. A failure of the incoming body
// (its client went away, stalled or broke its framing), or its end before `rest_length` bytes, fires `gone`
// when given, so that the exchange waiting on that client is given up at once.
std::unique_ptr<OutgoingBody> PrefixedRequestBody(std::string prefix, RequestBody& rest, uint64_t rest_length,
                                                  CancelSignal* gone);

}  // namespace web
