#pragma once
// A connection as a plain two-way byte stream: what is left of an HTTP connection once an answer has switched
// it to another protocol.
#include <cstddef>
#include <string_view>

#include "web/asio_common.h"

namespace web {

class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Reads what has arrived (waiting for some) into `data`; 0 once the peer has ended its side.
  // Throws on a failed connection.
  virtual Task<size_t> ReadSome(char* data, size_t size) = 0;
  // Writes all of `bytes`; throws on a failed connection.
  virtual Task<> Write(std::string_view bytes) = 0;
  // Closes the connection; a read or write still waiting on it ends with a failure. Closing twice is harmless.
  virtual void Close() = 0;
};

}  // namespace web
