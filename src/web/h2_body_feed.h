#pragma once
// The request body of one HTTP/2 stream as its DATA frames arrive. Received bytes stay charged to the peer's
// flow-control windows until a reader takes them: the windows reopen only as far as the reader consumes, so a
// reader that falls behind holds at most one stream window of body in memory. ReadSome is the body as a
// stream; a handler that reads its request body piece by piece is to be handed this feed.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "web/asio_common.h"
#include "web/h2_event.h"

namespace web {

class H2BodyFeed {
 public:
  using Consumed = std::function<void(size_t bytes)>;  // reopens the windows by that many bytes
  H2BodyFeed(const asio::any_io_executor& executor, Consumed consumed)
      : arrived_(executor), consumed_(std::move(consumed)) {}

  // From the session.
  void Append(const uint8_t* data, size_t size);
  void End();   // END_STREAM arrived
  void Fail();  // the stream closed before its end: the reader gets an error

  // For the reader: waits for bytes and appends up to `size` of them to `out`; 0 at the end of the body;
  // throws when the stream closed before it.
  Task<size_t> ReadSome(std::string& out, size_t size);
  // The same into the reader's own buffer, with no copy between.
  Task<size_t> ReadSome(char* data, size_t size);
  // The reader wants no more: what is held, and what still comes, reopens the windows at once.
  void Discard();

  bool Ended() const { return ended_; }
  // Since when the reader has been waiting for bytes that the peer does not send; the clock's end when it is
  // not waiting.
  std::chrono::steady_clock::time_point WaitingSince() const { return waiting_since_; }

 private:
  void Release();
  // Waits until bytes, the end or a failure arrive; throws on the failure.
  Task<> Arrival();
  // The next `size` held bytes have been read.
  void Took(size_t size);

  std::string held_;
  size_t offset_ = 0;  // of the first byte not yet read
  bool ended_ = false;
  bool failed_ = false;
  bool discarding_ = false;
  std::chrono::steady_clock::time_point waiting_since_ = std::chrono::steady_clock::time_point::max();
  H2Event arrived_;
  Consumed consumed_;
};

}  // namespace web
