#pragma once
// One HTTP/2 stream as the session and the stream's own coroutine share it: the request as its frames arrive,
// and the answer's bytes waiting to go out as DATA frames under flow control.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "web/cancel_signal.h"
#include "web/context.h"
#include "web/file_answer.h"
#include "web/h2_body_feed.h"
#include "web/h2_event.h"

namespace web {

struct H2Stream {
  H2Stream(int32_t stream_id, const asio::any_io_executor& executor, H2BodyFeed::Consumed consumed)
      : id(stream_id), body(executor, std::move(consumed)), progress(executor) {}

  const int32_t id;

  // The request: pseudo-headers and fields, then the body.
  Request request;
  std::string authority;
  std::string cookies;  // every Cookie field, joined with "; "
  bool has_path = false;
  uint64_t header_bytes = 0;
  bool headers_too_large = false;  // the fields beyond the bound were dropped; answered 431
  H2BodyFeed body;

  // The answer.
  Response response;
  std::string out;               // body bytes not yet framed
  size_t out_offset = 0;         // of the first of them in `out`
  bool out_ended = false;        // no more bytes come after `out`
  std::optional<FileBody> file;  // or a file, read as its frames go out
  uint64_t file_sent = 0;
  bool reset_after_answer = false;  // the request is still arriving: stop it once the answer is out

  // Set by the session when the stream has closed: the answer went out whole, or the stream was reset.
  bool closed = false;
  bool resetting = false;  // the server has sent its RST_STREAM
  // Fired when it closes: work still running for the request (an outgoing call) has nobody left to answer.
  std::shared_ptr<CancelSignal> cancel = std::make_shared<CancelSignal>();
  // Wakes the stream's coroutine: bytes were framed, or the stream closed.
  H2Event progress;
  // Until when the stream may wait on the peer (request still arriving, answer still going out).
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  // Until when answer bytes ready to go out may wait for the peer to take some (its window held shut).
  std::chrono::steady_clock::time_point send_deadline = std::chrono::steady_clock::time_point::max();

  size_t Pending() const { return out.size() - out_offset; }
  // Answer bytes are ready that have not gone out yet.
  bool Waiting() const { return file ? file_sent < file->length : Pending() > 0; }
};

}  // namespace web
