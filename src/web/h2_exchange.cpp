#include "web/h2_exchange.h"

#include <nghttp2/nghttp2.h>

#include <charconv>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "web/answer_prep.h"
#include "web/body_budget.h"
#include "web/request_body.h"
#include "web/request_target.h"

namespace web {
namespace {

constexpr size_t kBodyPiece = 64 * 1024;
// A streamed answer's bytes that may wait for the peer's window before Write waits for them to go out.
constexpr size_t kStreamBuffer = 64 * 1024;

std::chrono::steady_clock::time_point DeadlineAfter(std::chrono::nanoseconds timeout) {
  if (timeout.count() <= 0) return std::chrono::steady_clock::time_point::max();
  return std::chrono::steady_clock::now() + timeout;
}

Task<> WaitClosed(H2Stream& stream) {
  while (!stream.closed) co_await stream.progress.Wait();
}

[[noreturn]] void StreamGone() { throw std::runtime_error("the stream was closed"); }

// The request context of one stream: answers go out as the stream's HEADERS and DATA frames.
class H2StreamContext final : public Context, public BodyWriter {
 public:
  H2StreamContext(H2Exchange& exchange, H2Stream& stream)
      : Context(stream.request, stream.response), exchange_(exchange), stream_(stream) {}

  BodyWriter& Stream() override { return *this; }

  Task<> Write(std::string_view bytes) override {
    if (!streaming_) StartStream();
    if (streamed_.discard) co_return;
    if (streamed_.gzip) {
      Append(streamed_.gzip->Encode(bytes, GzipEncoder::Mode::Buffer));
    } else {
      Append(bytes);
    }
    // Back-pressure: the handler waits while the peer's window holds the bytes back.
    while (!stream_.closed && stream_.Pending() > kStreamBuffer) co_await stream_.progress.Wait();
    if (stream_.closed) StreamGone();
  }

  Task<> Flush() override {
    if (!streaming_) StartStream();
    if (streamed_.gzip && !streamed_.discard) Append(streamed_.gzip->Encode({}, GzipEncoder::Mode::Flush));
    co_return;
  }

  // Sends the whole answer, or ends a streamed one; returns once the stream has closed. Throws when the
  // answer could not be completed.
  Task<> Finish() {
    stream_.deadline = DeadlineAfter(exchange_.timeout);
    if (streaming_) {
      EndStream();
    } else {
      SendWhole();
    }
    co_await WaitClosed(stream_);
  }

 private:
  void StartStream() {
    streaming_ = true;
    Response& response = Res();
    streamed_ = PrepareStreamedBody(Req(), response);
    stream_.deadline = DeadlineAfter(exchange_.timeout);
    if (response.status < 200) StreamGone();  // no protocol switch over HTTP/2
    auto length = Bodiless(response.status) ? std::nullopt : streamed_.declared_length;
    if (!exchange_.session.SubmitAnswer(stream_, length, !streamed_.discard)) StreamGone();
  }

  void Append(std::string_view bytes) {
    if (stream_.closed) StreamGone();
    if (bytes.empty()) return;
    stream_.out.append(bytes);
    appended_ += bytes.size();
    exchange_.session.ResumeData(stream_);
  }

  void EndStream() {
    if (streamed_.discard) return;  // the header ended the stream
    if (streamed_.gzip) Append(streamed_.gzip->Encode({}, GzipEncoder::Mode::Finish));
    if (streamed_.declared_length && appended_ != *streamed_.declared_length)
      throw std::runtime_error("the streamed body did not match its declared length");
    stream_.out_ended = true;
    exchange_.session.ResumeData(stream_);
  }

  void SendWhole() {
    Response& response = Res();
    if (response.status < 200) StreamGone();  // no protocol switch over HTTP/2
    WholeBody whole = PrepareWholeBody(Req(), response);
    if (whole.short_read) throw std::runtime_error("the file shrank while it was read");
    bool bodiless = Bodiless(response.status);
    uint64_t length = whole.Length(response);
    bool with_body = !bodiless && Req().method != "HEAD" && length > 0;
    if (with_body) {
      if (whole.file) {
        stream_.file = std::move(whole.file);
      } else {
        stream_.out = whole.replaced ? std::move(*whole.replaced) : std::move(response.body);
      }
      stream_.out_ended = true;
    }
    if (!exchange_.session.SubmitAnswer(stream_, bodiless ? std::nullopt : std::optional(length), with_body))
      StreamGone();
  }

  H2Exchange& exchange_;
  H2Stream& stream_;
  bool streaming_ = false;
  StreamedBody streamed_;
  uint64_t appended_ = 0;  // body bytes handed to the stream, compressed if so
};

// An answer of the server's own, outside the app (as HTTP/1.1 answers a request it cannot take).
Task<> AnswerPlain(H2Exchange& exchange, H2Stream& stream, int status) {
  stream.response.status = status;
  stream.response.headers.Set("Content-Type", "text/plain; charset=utf-8");
  stream.out = StatusText(status);
  stream.out_ended = true;
  stream.reset_after_answer = !stream.body.Ended();
  stream.body.Discard();
  stream.deadline = DeadlineAfter(exchange.timeout);
  exchange.session.SubmitAnswer(stream, stream.out.size(), true);
  co_await WaitClosed(stream);
}

std::optional<uint64_t> DeclaredLength(const Request& request) {
  std::string_view declared = request.headers.Get("Content-Length").value_or("");
  uint64_t length = 0;
  auto [end, error] = std::from_chars(declared.data(), declared.data() + declared.size(), length);
  if (error != std::errc() || end != declared.data() + declared.size()) return std::nullopt;
  return length;
}

bool DeclaresTooLong(const Request& request, uint64_t bound) {
  auto length = DeclaredLength(request);
  return length && *length > bound;
}

// A streamed route's body: the stream's DATA frames as they arrive; the peer's windows reopen only as far as
// the handler reads, so an upload never piles up in memory.
class H2RequestBody final : public RequestBody {
 public:
  H2RequestBody(H2BodyFeed& feed, uint64_t limit, std::optional<uint64_t> declared)
      : RequestBody(limit), feed_(feed), declared_(declared) {}
  ~H2RequestBody() override {
    if (!Complete()) feed_.Discard();  // the handler stopped early: what still comes is dropped
  }

 protected:
  Task<size_t> Receive(char* data, size_t size) override { return feed_.ReadSome(data, size); }
  std::optional<uint64_t> DeclaredLength() const override { return declared_; }

 private:
  H2BodyFeed& feed_;
  std::optional<uint64_t> declared_;
};

// Reads the request's body whole within the route's bound, its memory charged to the process's body budget.
// The status that refuses it (413 beyond the bound, 503 beyond the budget), or 0.
Task<int> ReadWholeBody(H2Exchange& exchange, H2Stream& stream, uint64_t bound, uint64_t& held, BodyLease& lease) {
  std::string& body = stream.request.body;
  std::string piece;
  try {
    if (auto declared = DeclaredLength(stream.request); declared && *declared <= bound)
      co_await lease.MakeRoom(body, *declared, *declared);  // held once, never copied while it grows
    for (;;) {
      while (exchange.bodies_held > held && exchange.bodies_held + kBodyPiece > exchange.max_body_bytes)
        co_await exchange.bodies_released.Wait();
      // Each piece lands beside the body first: a request without one (most) takes no room at all.
      piece.clear();
      size_t got = co_await stream.body.ReadSome(piece, kBodyPiece);
      held += got;
      exchange.bodies_held += got;
      if (got == 0) co_return 0;
      co_await lease.MakeRoom(body, got, bound);
      body.append(piece);
      if (body.size() > bound) co_return 413;
    }
  } catch (const HttpError& refused) {
    if (refused.Status() != 503) throw;
  }
  co_return 503;
}

Task<> Serve(H2Exchange& exchange, H2Stream& stream, uint64_t& held, BodyLease& lease) {
  Request& request = stream.request;
  if (stream.headers_too_large) {
    co_await AnswerPlain(exchange, stream, 431);
    co_return;
  }
  if (!stream.has_path || !SplitRequestTarget(request.target, request.path, request.raw_query)) {
    co_await AnswerPlain(exchange, stream, 400);
    co_return;
  }
  // The route's bound is known before a byte of the body is read.
  const BodyBound bound = exchange.app.BodyBoundOf(request.method, request.path);
  if (!bound.streamed) {
    const int refused = DeclaresTooLong(request, bound.limit)
                            ? 413
                            : co_await ReadWholeBody(exchange, stream, bound.limit, held, lease);
    if (refused != 0) {
      co_await AnswerPlain(exchange, stream, refused);
      co_return;
    }
  }
  stream.deadline = std::chrono::steady_clock::time_point::max();  // the handler may take its time

  H2StreamContext context(exchange, stream);
  context.Set(stream.cancel);
  std::optional<H2RequestBody> streamed_body;
  if (bound.streamed) {
    streamed_body.emplace(stream.body, bound.limit, DeclaredLength(request));
    context.SetBody(&*streamed_body);
  }
  co_await exchange.app.Serve(context);  // throws only when a streamed answer broke off
  bool sent = true;
  try {
    co_await context.Finish();
  } catch (const std::exception&) {
    sent = false;
  }
  for (auto& hook : stream.response.after_send) hook();
  if (!sent) exchange.session.Reset(stream, NGHTTP2_INTERNAL_ERROR);
}

}  // namespace

Task<> ServeStream(H2Exchange& exchange, std::shared_ptr<H2Stream> stream) {
  uint64_t held = 0;  // of the connection's request-body budget
  BodyLease lease;    // of the process's
  lease.Covers(stream->request.body);
  // A stream that the peer reset before its turn came (a HEADERS and RST_STREAM pair) gets no work at all.
  if (!stream->closed) {
    try {
      co_await Serve(exchange, *stream, held, lease);
    } catch (...) {
      // A request that cannot go on ends its stream, not the connection.
      exchange.session.Reset(*stream, NGHTTP2_INTERNAL_ERROR);
    }
  }
  lease.End();  // the body goes, then its share of the budget
  stream->body.Discard();
  exchange.bodies_held -= held;
  if (held > 0) exchange.bodies_released.Notify();
  // Until its reset has gone out the stream still holds its answer (an open file perhaps): it counts among
  // the connection's running requests, which the stream limit bounds, until then.
  co_await WaitClosed(*stream);
}

}  // namespace web
