#pragma once
// The body of an HTTP/1.1 request, read from the connection as the handler asks for it (request_body.h).
//
// A body of announced length whose bytes are not yet in the connection's buffer is read straight into the
// handler's buffer, as much as it asks for (up to the body's end, so that nothing of the next request is
// taken): the parser only counts those bytes. A chunked body, and the bytes that arrived with the head, go
// through the connection's buffer, whose reads grow to kLargestBufferedRead while the peer fills them. The
// deadlines between reads are kept by a BodyReadWatch rather than by the stream's own timer. A large body is
// read and parsed on the bulk threads (bulk_threads.h), the connection's I/O thread only waiting for its bytes.
#include <algorithm>
#include <optional>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/http/error.hpp>

#include "web/body_read_watch.h"
#include "web/bulk_threads.h"
#include "web/connection_buffer.h"
#include "web/context.h"
#include "web/http1_request_reader.h"
#include "web/read_available.h"
#include "web/request_body.h"
#include "web/resource_bounds.h"

namespace web {

template <class AsyncStream>
class Http1RequestBody final : public RequestBody {
 public:
  using Parser = Http1RequestReader;
  // The connection's buffer reads this much at first (as much as a head read asks for) and grows to the
  // largest while the peer fills it; once the body is done it gives back what it grew beyond the first.
  static constexpr size_t kFirstBufferedRead = 64 * 1024;
  static constexpr size_t kLargestBufferedRead = 256 * 1024;

  // All must outlive this object. The parser has read the header; `expect_continue`: the client waits for
  // "100 Continue" before it sends the body.
  Http1RequestBody(AsyncStream& stream, ConnectionBuffer& buffer, Parser& parser, uint64_t limit, bool expect_continue,
                   BodyReadDeadlines deadlines, BulkThreads* bulk = nullptr)
      : RequestBody(limit),
        stream_(stream),
        buffer_(buffer),
        parser_(parser),
        expect_continue_(expect_continue),
        deadlines_(deadlines),
        bulk_(bulk) {
    parser_.body_limit(limit);  // also bounds the sum of the chunks of a chunked body
    parser_.eager(true);        // one parse takes every chunk that a read brought
  }

 protected:
  std::optional<uint64_t> DeclaredLength() const override {
    if (auto length = parser_.content_length()) return *length;
    return std::nullopt;
  }

  Task<size_t> Receive(char* data, size_t size) override {
    if (expect_continue_) {
      expect_continue_ = false;
      if (!parser_.is_done())
        co_await asio::async_write(stream_, asio::buffer("HTTP/1.1 100 Continue\r\n\r\n", 25), asio::use_awaitable);
    }
    // A read may bring only framing (a chunk's size line): go on until body bytes or the end arrive.
    bool need_bytes = buffer_.size() == 0;
    while (!parser_.is_done()) {
      parser_.SetBodyBuffer(data, size);
      if (BulkThreadsNow()) {
        co_await FillOnBulkThread(need_bytes);
      } else if (!need_bytes) {
        need_bytes = ParseBuffered();
      } else if (const size_t straight = StraightReadSize(size); straight > 0) {
        const size_t got = co_await ReadSome(asio::buffer(data, straight));
        Parse(asio::buffer(data, got));
      } else {
        need_bytes = Buffered(co_await ReadSome(buffer_.prepare(read_size_)));
      }
      if (const size_t got = size - parser_.BodyRoom(); got > 0) co_return got;
    }
    if (buffer_.capacity() > kFirstBufferedRead) buffer_.shrink_to_fit();  // what is left: the next request's
    co_return 0;
  }

  BulkThreads* BulkThreadsNow() const override {
    if (!bulk_) return nullptr;
    auto remaining = parser_.content_length_remaining();
    return Received() >= kLargeBody || (remaining && *remaining >= kLargeBody) ? bulk_ : nullptr;
  }

 private:
  // Bodies from this size on are read on the bulk threads.
  static constexpr uint64_t kLargeBody = 1 << 20;

  // Fills the room the parser was given on a bulk thread, which reads and parses what has arrived without
  // waiting; this thread waits for the socket whenever nothing has. The connection is busy meanwhile, so
  // nothing else of it runs: the shutdown and the connection cap leave busy connections alone, the stream's own
  // deadline is off during body reads, and the body's deadlines are kept only while this thread waits.
  Task<> FillOnBulkThread(bool& need_bytes) {
    auto& lowest = boost::beast::get_lowest_layer(stream_);
    lowest.expires_never();
    while (!co_await bulk_->Run([&] { return FillAvailable(need_bytes); }))
      co_await WaitForSocket(lowest.socket(), wait_for_);
    ArmDeadline(lowest, deadlines_.request_end);  // what the handler does next keeps the request's deadline
  }

  // Reads and parses until the room is full, the body ends or nothing more has arrived. False when nothing
  // had arrived: `wait_for_` then tells what to wait for.
  bool FillAvailable(bool& need_bytes) {
    const size_t room = parser_.BodyRoom();
    while (!parser_.is_done() && parser_.BodyRoom() > 0) {
      if (!need_bytes) {
        need_bytes = ParseBuffered();
        continue;
      }
      const size_t straight = StraightReadSize(parser_.BodyRoom());
      const asio::mutable_buffer into =
          straight > 0 ? asio::buffer(parser_.BodyPosition(), straight) : buffer_.prepare(read_size_);
      AvailableBytes got;
      if constexpr (requires { stream_.ReadAvailable(into); }) {
        got = stream_.ReadAvailable(into);
      } else {
        got = ReadAvailable(stream_, into);
      }
      if (got.bytes == 0) {
        if (parser_.BodyRoom() < room) break;  // an end or a failure shows again on the next read
        if (got.error) ThrowReadError(got.error);
        wait_for_ = got.wait == AvailableBytes::kWritable ? asio::ip::tcp::socket::wait_write
                                                          : asio::ip::tcp::socket::wait_read;
        return false;
      }
      if (straight > 0) {
        Parse(asio::buffer(into.data(), got.bytes));
      } else {
        need_bytes = Buffered(got.bytes);
      }
    }
    return true;
  }

  // Waits until the socket can be read (or written, when TLS needs to), within the body's deadlines.
  Task<> WaitForSocket(asio::ip::tcp::socket& socket, asio::ip::tcp::socket::wait_type what) {
    Watch(socket).ReadStarted();
    boost::system::error_code error;
    co_await socket.async_wait(what, asio::redirect_error(asio::use_awaitable, error));
    watch_->ReadEnded();
    if (watch_->TimedOut()) error = boost::beast::error::timeout;  // the watch closed the connection
    if (error) ThrowReadError(error);
  }

  // Takes `got` bytes read into the connection's buffer; true when the parser needs more.
  bool Buffered(size_t got) {
    const size_t room = read_size_;
    buffer_.commit(got);
    if (got == room) read_size_ = std::min(2 * room, kLargestBufferedRead);
    return ParseBuffered();
  }

  // How much of the body may be read straight into the caller's buffer: none when bytes wait in the
  // connection's buffer or the body is chunked.
  size_t StraightReadSize(size_t size) const {
    if (buffer_.size() > 0 || parser_.chunked()) return 0;
    auto remaining = parser_.content_length_remaining();
    return remaining ? static_cast<size_t>(std::min<uint64_t>(size, *remaining)) : 0;
  }

  // Parses what the connection's buffer holds; true when it needs more bytes to go on.
  bool ParseBuffered() {
    bool need_more = false;
    buffer_.consume(Parse(buffer_.data(), &need_more));
    return need_more || buffer_.size() == 0;
  }

  size_t Parse(asio::const_buffer bytes, bool* need_more = nullptr) {
    namespace http = boost::beast::http;
    boost::system::error_code error;
    const size_t used = parser_.put(bytes, error);
    if (error == http::error::need_more && need_more) *need_more = true;
    if (error == http::error::need_more || error == http::error::need_buffer) error = {};
    if (error == http::error::body_limit) throw HttpError(413, "Request Entity Too Large");
    if (error) throw HttpError(400, "request body: " + error.message());
    return used;
  }

  // One read from the connection, within the body's deadlines. A client that went away, timed out or broke the
  // framing (Parse) ends the request: the answer is for the access log more than for the client.
  template <class Buffers>
  Task<size_t> ReadSome(const Buffers& into) {
    auto& lowest = boost::beast::get_lowest_layer(stream_);
    lowest.expires_never();  // an expiry of the stream's own would arm a timer around every read
    Watch(lowest.socket()).ReadStarted();
    boost::system::error_code error;
    const size_t got = co_await stream_.async_read_some(into, asio::redirect_error(asio::use_awaitable, error));
    watch_->ReadEnded();
    if (watch_->TimedOut()) error = boost::beast::error::timeout;  // the watch closed the connection
    if (error) ThrowReadError(error);
    ArmDeadline(lowest, deadlines_.request_end);  // what the handler does next keeps the request's deadline
    co_return got;
  }

  // Made for a request that has a body to read.
  BodyReadWatch& Watch(asio::ip::tcp::socket& socket) {
    if (!watch_) watch_.emplace(socket, deadlines_);
    return *watch_;
  }

  [[noreturn]] static void ThrowReadError(const boost::system::error_code& error) {
    if (error == asio::error::eof || error == asio::ssl::error::stream_truncated)
      throw HttpError(400, "unexpected EOF");
    throw HttpError(400, "request body: " + error.message());
  }

  AsyncStream& stream_;
  ConnectionBuffer& buffer_;
  Parser& parser_;
  bool expect_continue_;
  BodyReadDeadlines deadlines_;
  size_t read_size_ = kFirstBufferedRead;
  std::optional<BodyReadWatch> watch_;
  BulkThreads* bulk_;
  asio::ip::tcp::socket::wait_type wait_for_ = asio::ip::tcp::socket::wait_read;
};

}  // namespace web
