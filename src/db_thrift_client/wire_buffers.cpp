#include "db_thrift_client/wire_buffers.h"

#include <thrift/protocol/TBinaryProtocol.h>

#include "db_thrift_client/json_protocol.h"
#include "db_thrift_client/thrift_call.h"

namespace db_thrift_client {

using apache::thrift::protocol::TBinaryProtocolT;
using apache::thrift::transport::TMemoryBuffer;

namespace {
constexpr uint32_t kInitialRequestBuffer = 1024;

std::shared_ptr<apache::thrift::protocol::TProtocol> MakeProtocol(Protocol protocol,
                                                                  const std::shared_ptr<TMemoryBuffer>& buffer,
                                                                  size_t readable) {
  if (protocol == Protocol::kJson) return std::make_shared<JsonProtocol>(buffer);
  auto binary = std::make_shared<TBinaryProtocolT<TMemoryBuffer>>(buffer);
  // A string cannot be longer than the message that holds it: refuse before allocating.
  if (readable) {
    binary->setStringSizeLimit(static_cast<int32_t>(std::min<size_t>(readable, INT32_MAX)));
    // The runtime multiplies an announced count by the element's least size (up to 16 bytes for a map entry) in
    // 32 bits before checking it against the message: refuse counts where that product would overflow.
    binary->setContainerSizeLimit(INT32_MAX / 16);
  }
  return binary;
}
}  // namespace

MessageWriter::MessageWriter(Protocol protocol)
    : buffer_(std::make_shared<TMemoryBuffer>(kInitialRequestBuffer)), protocol_(MakeProtocol(protocol, buffer_, 0)) {}

std::string MessageWriter::Take() { return buffer_->getBufferAsString(); }

MessageReader::MessageReader(Protocol protocol, std::string_view bytes)
    : buffer_(std::make_shared<TMemoryBuffer>(reinterpret_cast<uint8_t*>(const_cast<char*>(bytes.data())),
                                              static_cast<uint32_t>(bytes.size()), TMemoryBuffer::OBSERVE)),
      protocol_(MakeProtocol(protocol, buffer_, bytes.size() ? bytes.size() : 1)) {
  // Lists whose announced elements cannot fit in the message are refused by the protocol.
  buffer_->updateKnownMessageSize(static_cast<long>(bytes.size()));
}

}  // namespace db_thrift_client
