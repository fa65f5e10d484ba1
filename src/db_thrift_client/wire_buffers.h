#pragma once
// Memory buffers with a protocol over them: one to write a message, one to read a message from bytes.
#include <memory>
#include <string>
#include <string_view>

#include <thrift/protocol/TProtocol.h>
#include <thrift/transport/TBufferTransports.h>

namespace db_thrift_client {

enum class Protocol;

class MessageWriter {
 public:
  explicit MessageWriter(Protocol protocol);
  apache::thrift::protocol::TProtocol& Proto() { return *protocol_; }
  std::string Take();

 private:
  std::shared_ptr<apache::thrift::transport::TMemoryBuffer> buffer_;
  std::shared_ptr<apache::thrift::protocol::TProtocol> protocol_;
};

// Reads from `bytes` in place; they must outlive the reader. Container sizes and string lengths are
// bounded by the bytes present, nesting by the runtime's recursion limit.
class MessageReader {
 public:
  MessageReader(Protocol protocol, std::string_view bytes);
  apache::thrift::protocol::TProtocol& Proto() { return *protocol_; }

 private:
  std::shared_ptr<apache::thrift::transport::TMemoryBuffer> buffer_;
  std::shared_ptr<apache::thrift::protocol::TProtocol> protocol_;
};

}  // namespace db_thrift_client
