#pragma once
// A read of what a connection has brought, without waiting: the bulk read threads' side of a body read
// (bulk_threads.h), while the connection's I/O thread keeps the waits.
#include <cstddef>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "web/asio_common.h"

namespace web {

struct AvailableBytes {
  size_t bytes = 0;  // read into the buffer
  // None came: what to wait for before reading again.
  enum Wait { kNone, kReadable, kWritable } wait = kNone;
  // None came, and none will: asio::error::eof for the peer's orderly end, else the failure.
  boost::system::error_code error;
};

// Reads until `into` is full or the socket has nothing more for now.
AvailableBytes ReadAvailable(boost::beast::tcp_stream& stream, asio::mutable_buffer into);

}  // namespace web
