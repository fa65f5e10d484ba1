/*
 * Runs the HTTP/2 protocol for one connection on top of nghttp2, without touching the socket
 * itself. Received bytes enter through Receive, which makes the library call the static callbacks;
 * these build an H2Stream per accepted request and pass it on once its header block is complete.
 * Answers are submitted per stream, and their bodies are pulled by the library only while
 * TakeOutput collects frames, so flow control sets the pace. Methods that queue something notify
 * output_ready_, since the library never sends by itself. Streams are owned by streams_ and leave
 * it through Closed, which wakes whoever waits on them.
 */
#include "web/h2_session.h"

#include <nghttp2/nghttp2.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "common/text.h"
#include "web/answer_prep.h"

namespace web {
namespace {

// Fields that belong to one HTTP/1.1 connection and have no place in HTTP/2; the length is the session's own.
bool ConnectionSpecific(std::string_view lower_name) {
  // The comparison is exact, so the caller lowers the name first. An app's own Content-Length is
  // dropped here because SubmitAnswer adds the length it was given.
  for (std::string_view name :
       {"connection", "keep-alive", "transfer-encoding", "upgrade", "proxy-connection", "content-length"})
    if (lower_name == name) return true;
  return false;
}

using util::AsciiLower;

// Line breaks and NUL cannot travel in a field value.
std::string CleanValue(std::string_view value) {
  // Each such byte becomes one space, so the length stays the same: "a\r\nb" turns into "a", two
  // spaces and "b".
  std::string out(value);
  for (char& c : out)
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  return out;
}

// The result only points into the two strings, which must outlive the submit call; without a
// no-copy flag the library copies them there.
nghttp2_nv Field(const std::string& name, const std::string& value) {
  return {reinterpret_cast<uint8_t*>(const_cast<char*>(name.data())),
          reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(), NGHTTP2_NV_FLAG_NONE};
}

// Null for a refused stream, which never got user data, and for one the library no longer knows.
H2Stream* StreamOf(nghttp2_session* session, int32_t stream_id) {
  return static_cast<H2Stream*>(nghttp2_session_get_stream_user_data(session, stream_id));
}

// The library gives this category only to the HEADERS that open a stream; trailers arrive under
// another one.
bool IsRequestHeader(const nghttp2_frame* frame) {
  return frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST;
}

}  // namespace

// Plain C callbacks, nested so that they reach the session's private members; the library hands
// back the `this` given to it at creation as `user`.
struct H2Session::Callbacks {
  static H2Session& Self(void* user) { return *static_cast<H2Session*>(user); }

  static int BeginHeaders(nghttp2_session* session, const nghttp2_frame* frame, void* user) {
    if (!IsRequestHeader(frame)) return 0;
    H2Session& self = Self(user);
    int32_t id = frame->hd.stream_id;
    // A refused stream gets no H2Stream and no user data, which is how the later callbacks
    // recognise it and skip its fields and body.
    if (self.going_away_ || !self.accepting_()) {
      nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, id, NGHTTP2_REFUSED_STREAM);
      return 0;
    }
    // Bytes the body reports as read are credited to both the stream's and the connection's
    // window, and the writer is woken to send the updates. Capturing the id instead of the stream
    // lets the connection still get its credit after the stream has closed.
    auto stream = std::make_shared<H2Stream>(id, self.executor_, [&self, id](size_t bytes) {
      nghttp2_session_consume(self.session_, id, bytes);
      self.output_ready_.Notify();
    });
    if (self.limits_.timeout.count() > 0) stream->deadline = std::chrono::steady_clock::now() + self.limits_.timeout;
    // The library keeps a bare pointer; the shared one in streams_ keeps the object alive until
    // Closed removes it.
    nghttp2_session_set_stream_user_data(session, id, stream.get());
    self.streams_[id] = std::move(stream);
    return 0;
  }

  static int Header(nghttp2_session* session, const nghttp2_frame* frame, const uint8_t* name_bytes, size_t name_length,
                    const uint8_t* value_bytes, size_t value_length, uint8_t, void* user) {
    H2Stream* stream = StreamOf(session, frame->hd.stream_id);
    if (!IsRequestHeader(frame) || stream == nullptr) return 0;  // trailers are not passed on
    // The size as SETTINGS_MAX_HEADER_LIST_SIZE counts it; beyond the bound nothing more is kept.
    stream->header_bytes += name_length + value_length + 32;
    // ":method" with "GET" counts 7 + 3 + 32 = 42 bytes. A total equal to the bound still passes;
    // once beyond it the flag stays set, and the request is answered 431.
    if (stream->header_bytes > Self(user).limits_.max_header_bytes) stream->headers_too_large = true;
    if (stream->headers_too_large) return 0;
    std::string_view name(reinterpret_cast<const char*>(name_bytes), name_length);
    std::string_view value(reinterpret_cast<const char*>(value_bytes), value_length);
    Request& request = stream->request;
    if (name == ":method") {
      request.method = value;
    } else if (name == ":path") {
      request.target = value;
      stream->has_path = true;
    } else if (name == ":authority") {
      stream->authority = value;
    } else if (name == "cookie") {
      // A peer may split its cookies over several fields: "a=1" and "b=2" are joined to "a=1;
      // b=2", as one HTTP/1.1 header would carry them.
      if (!stream->cookies.empty()) stream->cookies += "; ";
      stream->cookies += value;
    } else if (name.empty() || name.front() != ':') {
      request.headers.Add(name, value);
    }
    return 0;
  }

  static int FrameReceived(nghttp2_session* session, const nghttp2_frame* frame, void* user) {
    // Counted before the stream is looked up, so resets of refused streams use up the budget too.
    if (frame->hd.type == NGHTTP2_RST_STREAM) Self(user).PeerReset();
    H2Stream* stream = frame->hd.stream_id == 0 ? nullptr : StreamOf(session, frame->hd.stream_id);
    if (stream == nullptr) return 0;
    if (IsRequestHeader(frame)) Self(user).RequestComplete(*stream);
    // Either the request's own HEADERS, a DATA frame or trailers can end the body. For a request
    // without a body, the hand-over above and this end happen in the same call.
    if ((frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) &&
        (frame->hd.flags & NGHTTP2_FLAG_END_STREAM))
      stream->body.End();
    return 0;
  }

  static int DataChunk(nghttp2_session* session, uint8_t, int32_t stream_id, const uint8_t* data, size_t length,
                       void* user) {
    if (H2Stream* stream = StreamOf(session, stream_id)) {
      stream->body.Append(data, length);
    } else {
      // Nobody will read these bytes, and automatic window updates are off: without this credit,
      // refused bodies would use up the connection's window and stall the other streams.
      nghttp2_session_consume_connection(session, length);  // a refused stream's body
      Self(user).output_ready_.Notify();
    }
    return 0;
  }

  static int StreamClosed(nghttp2_session*, int32_t stream_id, uint32_t, void* user) {
    Self(user).Closed(stream_id);
    return 0;
  }

  static int FrameSent(nghttp2_session* session, const nghttp2_frame* frame, void*) {
    // The stream check matters because on SETTINGS and PING, which use stream 0, the same flag bit
    // means ACK.
    if (!(frame->hd.flags & NGHTTP2_FLAG_END_STREAM) || frame->hd.stream_id == 0) return 0;
    H2Stream* stream = StreamOf(session, frame->hd.stream_id);
    // The whole answer is out while the request is still coming: ask the peer to stop sending it.
    if (stream != nullptr && stream->reset_after_answer)
      nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, stream->id, NGHTTP2_NO_ERROR);
    return 0;
  }

  // The answer's body, one DATA frame at a time: from the file, or from what the stream's coroutine filled in.
  static ssize_t ReadAnswer(nghttp2_session*, int32_t, uint8_t* buffer, size_t length, uint32_t* flags,
                            nghttp2_data_source* source, void* user) {
    H2Stream& stream = *static_cast<H2Stream*>(source->ptr);
    // The peer's window let these bytes go: it is taking the answer, and what is left gets a new deadline.
    stream.send_deadline = std::chrono::steady_clock::time_point::max();
    ssize_t framed = Frame(stream, buffer, length, flags);
    // ArmSendDeadline leaves a deadline that is already set alone, so the new one takes effect
    // only because the old was cleared before framing.
    if (stream.Waiting()) Self(user).ArmSendDeadline(stream);
    return framed;
  }

  static ssize_t Frame(H2Stream& stream, uint8_t* buffer, size_t length, uint32_t* flags) {
    if (stream.file) {
      uint64_t left = stream.file->length - stream.file_sent;
      // A file part of 40000 bytes with room for 16384 goes out as 16384, 16384 and 7232 bytes,
      // the last one carrying the end flag.
      size_t want = static_cast<size_t>(std::min<uint64_t>(length, left));
      ssize_t got = want == 0 ? 0
                              : ::pread(stream.file->file.Fd(), buffer, want,
                                        static_cast<off_t>(stream.file->offset + stream.file_sent));
      if (want > 0 && got <= 0) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;  // the file shrank: reset
      stream.file_sent += static_cast<uint64_t>(got);
      stream.response.bytes_sent += static_cast<uint64_t>(got);
      if (stream.file_sent == stream.file->length) *flags |= NGHTTP2_DATA_FLAG_EOF;
      return got;
    }
    size_t n = std::min(length, stream.Pending());
    std::memcpy(buffer, stream.out.data() + stream.out_offset, n);
    stream.out_offset += n;
    stream.response.bytes_sent += n;
    // Sent bytes stay at the front of the buffer until it is drained; only then do the buffer and
    // its offset start over.
    if (stream.out_offset == stream.out.size()) {
      stream.out.clear();
      stream.out_offset = 0;
    }
    // Lets a handler held back in Write check again how much is pending; it resumes through the
    // executor, not inside this callback.
    stream.progress.Notify();
    if (stream.Pending() == 0 && stream.out_ended) {
      *flags |= NGHTTP2_DATA_FLAG_EOF;
    } else if (n == 0) {
      // Takes the stream out of the library's sending until ResumeData. If the body is ended after
      // its last bytes went out, the next call returns 0 with the end flag, an empty closing
      // frame.
      return NGHTTP2_ERR_DEFERRED;
    }
    return static_cast<ssize_t>(n);
  }
};

H2Session::H2Session(const asio::any_io_executor& executor, const H2Limits& limits, OnRequest on_request,
                     Accepting accepting)
    : executor_(executor),
      limits_(limits),
      on_request_(std::move(on_request)),
      accepting_(std::move(accepting)),
      output_ready_(executor) {
  nghttp2_session_callbacks* callbacks = nullptr;
  nghttp2_session_callbacks_new(&callbacks);
  nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, Callbacks::BeginHeaders);
  nghttp2_session_callbacks_set_on_header_callback(callbacks, Callbacks::Header);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, Callbacks::FrameReceived);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, Callbacks::DataChunk);
  nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, Callbacks::StreamClosed);
  nghttp2_session_callbacks_set_on_frame_send_callback(callbacks, Callbacks::FrameSent);
  nghttp2_option* option = nullptr;
  nghttp2_option_new(&option);
  // Windows reopen as the request bodies are read, not as they arrive.
  nghttp2_option_set_no_auto_window_update(option, 1);
  // The library's own bound on resets would end the connection with INTERNAL_ERROR: ours comes first.
  nghttp2_option_set_stream_reset_rate_limit(option, 2 * H2ResetBudget::kBurst, 2 * H2ResetBudget::kPerSecond);
  // The library keeps `this` for the callbacks, so the session must stay at its address.
  int created = nghttp2_session_server_new2(&session_, callbacks, this, option);
  nghttp2_option_del(option);
  nghttp2_session_callbacks_del(callbacks);
  if (created != 0) throw std::runtime_error("http2: cannot create a session");

  const nghttp2_settings_entry settings[] = {
      {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, limits_.max_concurrent_streams},
      {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, limits_.stream_window},
      {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, limits_.max_header_bytes},
  };
  nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, std::size(settings));
  // The setting above covers stream windows only; the connection's window, stream 0, has to be
  // enlarged separately.
  nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0,
                                        static_cast<int32_t>(limits_.connection_window));
}

H2Session::~H2Session() { nghttp2_session_del(session_); }

// The callbacks run inside this call. The writer is woken even on failure, as the library may have
// queued replies. False means the connection cannot go on.
bool H2Session::Receive(const uint8_t* data, size_t size) {
  ssize_t used = nghttp2_session_mem_recv(session_, data, size);
  output_ready_.Notify();
  return used >= 0;
}

// The limit is checked before each chunk, so `out` may exceed it by one: at 60000 of 65536 bytes,
// a chunk of 16393 still goes in, making 76393.
bool H2Session::TakeOutput(std::string& out, size_t limit) {
  while (out.size() < limit) {
    const uint8_t* data = nullptr;
    ssize_t length = nghttp2_session_mem_send(session_, &data);
    if (length < 0) return false;
    if (length == 0) break;
    // The library's buffer is valid only until the next send call, hence the copy.
    out.append(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
  }
  return true;
}

bool H2Session::Finished() const {
  return !nghttp2_session_want_read(session_) && !nghttp2_session_want_write(session_);
}

bool H2Session::SubmitAnswer(H2Stream& stream, std::optional<uint64_t> content_length, bool with_body) {
  if (stream.closed) return false;
  const Response& response = stream.response;
  std::vector<std::string> texts;  // the fields' bytes, kept until the session has copied them
  // Two strings per field, plus six for the status, date and length. The fields point into these
  // strings, and a reallocation would move the bytes of short ones: five headers reserve 16.
  texts.reserve(2 * response.headers.Fields().size() + 6);
  std::vector<nghttp2_nv> fields;
  auto add = [&](std::string name, std::string value) {
    texts.push_back(std::move(name));
    texts.push_back(std::move(value));
    fields.push_back(Field(texts[texts.size() - 2], texts.back()));
  };
  // Must come first: HTTP/2 wants pseudo-headers ahead of ordinary fields.
  add(":status", std::to_string(response.status));
  bool has_date = false;
  for (const auto& [name, value] : response.headers.Fields()) {
    std::string lower = AsciiLower(name);
    if (ConnectionSpecific(lower)) continue;
    has_date = has_date || lower == "date";
    add(std::move(lower), CleanValue(value));
  }
  if (!has_date) add("date", DateNow());
  if (content_length) add("content-length", std::to_string(*content_length));
  nghttp2_data_provider provider{};
  provider.source.ptr = &stream;
  provider.read_callback = Callbacks::ReadAnswer;
  // Without a provider the HEADERS frame itself ends the stream.
  int submitted =
      nghttp2_submit_response(session_, stream.id, fields.data(), fields.size(), with_body ? &provider : nullptr);
  // Armed already here, since a peer whose window is shut would never cause a call to ReadAnswer.
  if (with_body && stream.Waiting()) ArmSendDeadline(stream);
  output_ready_.Notify();
  return submitted == 0;
}

// Called after bytes were added or the body was marked as ended, to undo a deferral.
void H2Session::ResumeData(H2Stream& stream) {
  if (stream.closed) return;
  if (stream.Waiting()) ArmSendDeadline(stream);
  nghttp2_session_resume_data(session_, stream.id);
  output_ready_.Notify();
}

void H2Session::ArmSendDeadline(H2Stream& stream) {
  // Bytes already waiting keep their deadline: more of them give the peer no more time.
  if (limits_.send_timeout.count() <= 0 || stream.send_deadline != std::chrono::steady_clock::time_point::max()) return;
  stream.send_deadline = std::chrono::steady_clock::now() + limits_.send_timeout;
}

// Only queues the reset; `closed` follows when the library reports the stream closed, which is
// what the stream's coroutine waits for.
void H2Session::Reset(H2Stream& stream, uint32_t error_code) {
  if (stream.closed || stream.resetting) return;  // the first reason given is the one the peer sees
  stream.resetting = true;
  nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, stream.id, error_code);
  output_ready_.Notify();
}

void H2Session::GoAway() {
  if (going_away_) return;
  going_away_ = true;
  // The last stream id tells the peer which requests were taken up; BeginHeaders refuses those
  // begun later.
  nghttp2_submit_goaway(session_, NGHTTP2_FLAG_NONE, nghttp2_session_get_last_proc_stream_id(session_),
                        NGHTTP2_NO_ERROR, nullptr, 0);
  output_ready_.Notify();
}

void H2Session::PeerReset() {
  if (resets_.Take(std::chrono::steady_clock::now())) return;
  // Streams opened only to be reset make the server work for nothing: the connection ends.
  going_away_ = true;
  nghttp2_session_terminate_session(session_, NGHTTP2_ENHANCE_YOUR_CALM);
  output_ready_.Notify();
}

void H2Session::CloseAll() {
  while (!streams_.empty()) Closed(streams_.begin()->first);
}

void H2Session::Closed(int32_t stream_id) {
  auto it = streams_.find(stream_id);
  if (it == streams_.end()) return;
  // Holds the stream through the erase. `closed` is set before the wake-ups because waiters check
  // it when they resume. The cancel signal fires after an ordinary end too.
  std::shared_ptr<H2Stream> stream = std::move(it->second);
  streams_.erase(it);
  stream->closed = true;
  stream->body.Fail();
  stream->progress.Notify();
  stream->cancel->Fire();
}

void H2Session::RequestComplete(H2Stream& stream) {
  Request& request = stream.request;
  request.version = 20;
  request.tls = true;
  // The authority replaces a Host field the peer may also have sent, so the app finds the host
  // where HTTP/1.1 puts it.
  if (!stream.authority.empty()) request.headers.Set("Host", stream.authority);
  if (!stream.cookies.empty()) request.headers.Add("Cookie", stream.cookies);
  auto it = streams_.find(stream.id);
  // Passes the shared pointer from the map, so the request's coroutine can keep the stream alive
  // after Closed has erased it.
  if (it != streams_.end()) on_request_(it->second);
}

}  // namespace web
