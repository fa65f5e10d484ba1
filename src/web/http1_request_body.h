#pragma once
// The body of an HTTP/1.1 request, read from the connection as the handler asks for it (request_body.h).
#include <chrono>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/http.hpp>

#include "web/context.h"
#include "web/http1_request_reader.h"
#include "web/request_body.h"
#include "web/resource_bounds.h"

namespace web {

// How long the body of a request may take: each read within `between_reads` of the previous one (zero: no
// such bound), the whole request by `request_end`.
struct BodyReadDeadlines {
  std::chrono::nanoseconds between_reads{0};
  std::chrono::steady_clock::time_point request_end = std::chrono::steady_clock::time_point::max();
};

template <class AsyncStream>
class Http1RequestBody final : public RequestBody {
 public:
  using Parser = Http1RequestReader;

  // All must outlive this object. The parser has read the header; `expect_continue`: the client waits for
  // "100 Continue" before it sends the body.
  Http1RequestBody(AsyncStream& stream, boost::beast::flat_buffer& buffer, Parser& parser, uint64_t limit,
                   bool expect_continue, BodyReadDeadlines deadlines)
      : RequestBody(limit),
        stream_(stream),
        buffer_(buffer),
        parser_(parser),
        expect_continue_(expect_continue),
        deadlines_(deadlines) {
    parser_.body_limit(limit);  // also bounds the sum of the chunks of a chunked body
  }

 protected:
  std::optional<uint64_t> DeclaredLength() const override {
    if (auto length = parser_.content_length()) return *length;
    return std::nullopt;
  }

  Task<size_t> Receive(char* data, size_t size) override {
    namespace http = boost::beast::http;
    auto& lowest = boost::beast::get_lowest_layer(stream_);
    if (expect_continue_) {
      expect_continue_ = false;
      if (!parser_.is_done())
        co_await asio::async_write(stream_, asio::buffer("HTTP/1.1 100 Continue\r\n\r\n", 25), asio::use_awaitable);
    }
    // A read may parse only framing (a chunk's size line): go on until body bytes or the end arrive. A sender
    // that sends nothing within the deadline between reads is dropped.
    size_t got = 0;
    while (!parser_.is_done()) {
      ArmDeadline(lowest, WaitDeadline(deadlines_.between_reads, deadlines_.request_end));
      parser_.SetBodyBuffer(data, size);
      boost::system::error_code error;
      co_await http::async_read_some(stream_, buffer_, parser_, asio::redirect_error(asio::use_awaitable, error));
      got = size - parser_.BodyRoom();
      if (error == http::error::need_buffer) error = {};
      if (error == http::error::body_limit) throw HttpError(413, "Request Entity Too Large");
      // The client went away, timed out or broke the framing: the request cannot go on, and the answer is
      // for the access log more than for the client.
      if (error == http::error::end_of_stream || error == http::error::partial_message)
        throw HttpError(400, "unexpected EOF");
      if (error) throw HttpError(400, "request body: " + error.message());
      if (got > 0) break;
    }
    ArmDeadline(lowest, deadlines_.request_end);  // what the handler does next keeps the request's own deadline
    co_return got;
  }

 private:

  AsyncStream& stream_;
  boost::beast::flat_buffer& buffer_;
  Parser& parser_;
  bool expect_continue_;
  BodyReadDeadlines deadlines_;
};

}  // namespace web
