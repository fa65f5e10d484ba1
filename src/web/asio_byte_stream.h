#pragma once
// A ByteStream over one of the web layer's Asio streams (plain TCP or TLS), starting with the bytes that were
// already read past the HTTP header that switched the connection over.
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/stream_traits.hpp>

#include "web/byte_stream.h"
#include "web/connection_buffer.h"

namespace web {

template <class AsyncStream>
class AsioByteStream final : public ByteStream {
 public:
  // Both must outlive this object; `early` is drained before the stream is read.
  AsioByteStream(AsyncStream& stream, ConnectionBuffer& early) : stream_(stream), early_(early) {
    // Waits are bounded by whoever copies the bytes, not by the HTTP timeouts of the stream.
    boost::beast::get_lowest_layer(stream_).expires_never();
  }

  Task<size_t> ReadSome(char* data, size_t size) override {
    if (early_.size() > 0) {
      size_t copied = asio::buffer_copy(asio::buffer(data, size), early_.data());
      early_.consume(copied);
      co_return copied;
    }
    boost::system::error_code error;
    size_t got =
        co_await stream_.async_read_some(asio::buffer(data, size), asio::redirect_error(asio::use_awaitable, error));
    if (got > 0) co_return got;
    if (error == asio::error::eof || error == asio::ssl::error::stream_truncated) co_return 0;
    if (error) throw boost::system::system_error(error);
    co_return 0;
  }

  Task<> Write(std::string_view bytes) override {
    co_await asio::async_write(stream_, asio::buffer(bytes.data(), bytes.size()), asio::use_awaitable);
  }

  void Close() override { boost::beast::get_lowest_layer(stream_).close(); }

 private:
  AsyncStream& stream_;
  ConnectionBuffer& early_;
};

}  // namespace web
