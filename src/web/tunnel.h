#pragma once
// Two connections joined into one tunnel: what a switched protocol (a WebSocket, say) needs of a proxy.
#include <chrono>
#include <cstdint>

#include "web/asio_common.h"
#include "web/byte_stream.h"

namespace web {

// A stream that counts what is read from it and written to it: the traffic of a connection handed over to a
// tunnel, for its access line.
class CountingByteStream : public ByteStream {
 public:
  explicit CountingByteStream(ByteStream& inner) : inner_(inner) {}
  Task<size_t> ReadSome(char* data, size_t size) override;
  Task<> Write(std::string_view bytes) override;
  void Close() override { inner_.Close(); }
  uint64_t BytesRead() const { return read_; }
  uint64_t BytesWritten() const { return written_; }

 private:
  ByteStream& inner_;
  uint64_t read_ = 0;
  uint64_t written_ = 0;
};

// Copies bytes both ways between `a` and `b` until either side ends or fails, or until no byte has moved for
// `idle_timeout` (never, when zero); then closes both and returns. Holds one fixed piece per direction, so
// a slow reader slows its writer down instead of growing a buffer.
Task<> CopyBothWays(ByteStream& a, ByteStream& b, std::chrono::nanoseconds idle_timeout);

}  // namespace web
