#pragma once
// Memory buffers with a protocol over them: one to write a message, one to read a message from bytes.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include <thrift/protocol/TProtocol.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TVirtualTransport.h>

namespace db_thrift_client {

enum class Protocol;

// The largest message the runtime's count of consumed bytes can hold.
inline constexpr uint64_t kMaxCountableMessageBytes = std::numeric_limits<int32_t>::max();
// The largest message a MessageReader given `max_message_bytes` takes.
inline uint64_t ReadableMessageBytes(uint64_t max_message_bytes) {
  return std::min(max_message_bytes, kMaxCountableMessageBytes);
}
// The largest element count a MessageReader's binary protocol takes in a container header. The runtime multiplies
// an announced count by the element's least size (up to 16 bytes for a map entry) in 32 bits before checking it
// against the message: counts where that product would overflow are refused.
inline constexpr int32_t kMaxBinaryContainerCount = std::numeric_limits<int32_t>::max() / 16;

// A write-only transport that appends to one string, which the writer hands over without a copy.
class StringSink : public apache::thrift::transport::TVirtualTransport<StringSink> {
 public:
  explicit StringSink(size_t reserve) { bytes_.reserve(reserve); }
  bool isOpen() const override { return true; }
  void write(const uint8_t* buf, uint32_t len) { bytes_.append(reinterpret_cast<const char*>(buf), len); }
  std::string Take() { return std::move(bytes_); }

 private:
  std::string bytes_;
};

class MessageWriter {
 public:
  // `reserve`: the bytes expected, so that a large message is not moved while it grows.
  explicit MessageWriter(Protocol protocol, size_t reserve = 1024);
  apache::thrift::protocol::TProtocol& Proto() { return *protocol_; }
  std::string Take() { return sink_->Take(); }

 private:
  std::shared_ptr<StringSink> sink_;
  std::shared_ptr<apache::thrift::protocol::TProtocol> protocol_;
};

// Reads from `bytes` in place; they must outlive the reader. A reader serves one message: its count of
// consumed bytes starts at zero. Container sizes and string lengths are bounded by the bytes present,
// nesting by the runtime's recursion limit. Throws TTransportException when `bytes` are more than
// `max_message_bytes` (itself capped at kMaxCountableMessageBytes).
class MessageReader {
 public:
  MessageReader(Protocol protocol, std::string_view bytes, uint64_t max_message_bytes = kMaxCountableMessageBytes);
  apache::thrift::protocol::TProtocol& Proto() { return *protocol_; }
  // The bytes read so far.
  uint64_t Consumed() const;

 private:
  size_t size_;
  std::shared_ptr<apache::thrift::transport::TMemoryBuffer> buffer_;
  std::shared_ptr<apache::thrift::protocol::TProtocol> protocol_;
};

// Copies one string value from a MessageReader's protocol to a MessageWriter's of the same protocol. In
// the binary protocol its bytes go across directly, so that a long value (a bulk load's payload) is never
// held a third time; in the JSON protocol, whose reader gives no such access, the value is held once more.
void CopyStringValue(apache::thrift::protocol::TProtocol& in, apache::thrift::protocol::TProtocol& out);

}  // namespace db_thrift_client
