#pragma once
// The HTTP/2 protocol state of one connection, on nghttp2's session: frames in, frames out, streams, flow
// control and settings. No I/O of its own: the connection feeds it what it reads and writes what it produces.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "web/asio_common.h"
#include "web/h2_event.h"
#include "web/h2_reset_budget.h"
#include "web/h2_stream.h"

struct nghttp2_session;

namespace web {

struct H2Limits {
  uint32_t max_concurrent_streams = 250;
  uint32_t max_header_bytes = 1 << 20;       // the header list of one request
  uint32_t stream_window = 1 << 20;          // request body a stream may send ahead of its reader
  uint32_t connection_window = 16 << 20;     // the same for all streams together
  std::chrono::nanoseconds timeout{0};       // how long a new stream may take to send its request; 0: no bound
  std::chrono::nanoseconds send_timeout{0};  // how long ready answer bytes may wait for the peer; 0: no bound
};

class H2Session {
 public:
  // Called when a request's header is complete; its body may still be arriving.
  using OnRequest = std::function<void(std::shared_ptr<H2Stream>)>;
  // Whether a new stream may start now (refused with REFUSED_STREAM otherwise).
  using Accepting = std::function<bool()>;

  H2Session(const asio::any_io_executor& executor, const H2Limits& limits, OnRequest on_request, Accepting accepting);
  ~H2Session();
  H2Session(const H2Session&) = delete;
  H2Session& operator=(const H2Session&) = delete;

  // Feeds bytes read from the peer; false on a connection error (the GOAWAY it calls for is queued).
  bool Receive(const uint8_t* data, size_t size);
  // Appends the frames ready to go out to `out`, up to about `limit` bytes; false on a fatal error.
  bool TakeOutput(std::string& out, size_t limit);
  // Notified whenever frames may be ready to go out.
  H2Event& OutputReady() { return output_ready_; }
  // The session has ended its side (it sent a GOAWAY for an error, or both sides are done).
  bool Finished() const;

  // Sends the answer's header from `stream.response`; with a body, its DATA frames come from `stream.out` (or
  // `stream.file`) as they are filled. Returns false when the stream is gone.
  bool SubmitAnswer(H2Stream& stream, std::optional<uint64_t> content_length, bool with_body);
  // More bytes (or the end) are in `stream.out`.
  void ResumeData(H2Stream& stream);
  void Reset(H2Stream& stream, uint32_t error_code);
  // Announces the end of the connection: streams begun so far finish, no new ones start.
  void GoAway();
  bool GoingAway() const { return going_away_; }
  // The connection is gone: every open stream closes.
  void CloseAll();

  const std::map<int32_t, std::shared_ptr<H2Stream>>& Streams() const { return streams_; }

 private:
  struct Callbacks;
  void Closed(int32_t stream_id);
  // The peer reset a stream: past the budget of resets the connection ends with ENHANCE_YOUR_CALM.
  void PeerReset();
  // Answer bytes are ready for `stream`: the peer has until the send deadline to take some.
  void ArmSendDeadline(H2Stream& stream);
  void RequestComplete(H2Stream& stream);

  nghttp2_session* session_ = nullptr;
  asio::any_io_executor executor_;
  H2Limits limits_;
  OnRequest on_request_;
  Accepting accepting_;
  H2Event output_ready_;
  bool going_away_ = false;
  H2ResetBudget resets_;
  std::map<int32_t, std::shared_ptr<H2Stream>> streams_;
};

}  // namespace web
