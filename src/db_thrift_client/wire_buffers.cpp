/*
 * Builds and parses Thrift messages in memory. On the writing side the chosen protocol appends to
 * a shared StringSink, whose string is moved out at the end. On the reading side the size is
 * checked first, then a non-owning buffer is laid over the caller's bytes and a protocol is put on
 * top, with size limits set here for the binary one. CopyStringValue joins the two sides by
 * passing one string from a reader to a writer.
 */
#include "db_thrift_client/wire_buffers.h"

#include <algorithm>

#include <thrift/protocol/TBinaryProtocol.h>

#include "db_thrift_client/json_escape_decoder.h"
#include "db_thrift_client/json_protocol.h"
#include "db_thrift_client/thrift_call.h"

namespace db_thrift_client {

using apache::thrift::TConfiguration;
using apache::thrift::protocol::TBinaryProtocolT;
using apache::thrift::protocol::TProtocol;
using apache::thrift::protocol::TProtocolException;
using apache::thrift::transport::TMemoryBuffer;
using apache::thrift::transport::TTransportException;

namespace {

using BinaryReader = TBinaryProtocolT<TMemoryBuffer>;
using BinaryWriter = TBinaryProtocolT<StringSink>;

std::shared_ptr<TProtocol> MakeReaderProtocol(Protocol protocol, const std::shared_ptr<TMemoryBuffer>& buffer,
                                              size_t readable) {
  if (protocol == Protocol::kJson) return MakeJsonReader(buffer);
  // Thrift takes a string limit of zero as no limit, hence the floor of 1 for an empty message.
  // The cast to int32_t stays in range because ReadBuffer has already refused more than 2147483647
  // bytes.
  auto binary = std::make_shared<BinaryReader>(buffer);
  // A string cannot be longer than the message that holds it: refuse before allocating.
  binary->setStringSizeLimit(static_cast<int32_t>(std::max<size_t>(readable, 1)));
  // The limit is 2147483647 / 16 = 134217727, and 134217727 * 16 = 2147483632 still fits in 32
  // bits.
  binary->setContainerSizeLimit(kMaxBinaryContainerCount);
  return binary;
}

std::shared_ptr<TProtocol> MakeWriterProtocol(Protocol protocol, const std::shared_ptr<StringSink>& sink) {
  if (protocol == Protocol::kJson) return std::make_shared<JsonProtocol>(sink);
  return std::make_shared<BinaryWriter>(sink);
}

std::shared_ptr<TMemoryBuffer> ReadBuffer(std::string_view bytes, uint64_t max_message_bytes) {
  const uint64_t limit = ReadableMessageBytes(max_message_bytes);
  if (bytes.size() > limit) {
    throw TTransportException(TTransportException::CORRUPTED_DATA, "message of " + std::to_string(bytes.size()) +
                                                                       " bytes exceeds the limit of " +
                                                                       std::to_string(limit) + " bytes");
  }
  auto configuration = std::make_shared<TConfiguration>(static_cast<int>(limit));
  // OBSERVE neither copies nor frees the bytes; the const_cast is there because the constructor
  // takes a non-const pointer.
  auto buffer =
      std::make_shared<TMemoryBuffer>(reinterpret_cast<uint8_t*>(const_cast<char*>(bytes.data())),
                                      static_cast<uint32_t>(bytes.size()), TMemoryBuffer::OBSERVE, configuration);
  // Lists whose announced elements cannot fit in the message are refused by the protocol.
  buffer->updateKnownMessageSize(static_cast<long>(bytes.size()));
  return buffer;
}

}  // namespace

MessageWriter::MessageWriter(Protocol protocol, size_t reserve)
    : sink_(std::make_shared<StringSink>(reserve)), protocol_(MakeWriterProtocol(protocol, sink_)) {}

// Members are initialized in the order the class declares them, so ReadBuffer's size check runs
// before MakeReaderProtocol narrows the size. Keep buffer_ declared before protocol_.
MessageReader::MessageReader(Protocol protocol, std::string_view bytes, uint64_t max_message_bytes)
    : size_(bytes.size()),
      buffer_(ReadBuffer(bytes, max_message_bytes)),
      protocol_(MakeReaderProtocol(protocol, buffer_, bytes.size())) {}

uint64_t MessageReader::Consumed() const {
  // The JSON reader takes the message through its escape decoder, which reads the buffer in place.
  if (auto* decoder = dynamic_cast<const JsonEscapeDecoder*>(protocol_->getTransport().get()))
    return decoder->Consumed();
  // With 100 bytes given and 40 still unread, the result is 60.
  return size_ - buffer_->available_read();
}

void CopyStringValue(TProtocol& in, TProtocol& out) {
  auto* binary_in = dynamic_cast<BinaryReader*>(&in);
  auto* binary_out = dynamic_cast<BinaryWriter*>(&out);
  // The direct path needs both casts to succeed; other pairs decode into a temporary string and
  // encode it again.
  if (binary_in == nullptr || binary_out == nullptr) {
    std::string value;
    in.readString(value);
    out.writeString(value);
    return;
  }
  // A binary string is its length and its bytes.
  int32_t size = 0;
  binary_in->readI32(size);
  if (size < 0) throw TProtocolException(TProtocolException::NEGATIVE_SIZE);
  auto& from = static_cast<TMemoryBuffer&>(*binary_in->getTransport());
  uint32_t length = static_cast<uint32_t>(size);
  // borrow does not advance the read position and may raise length to everything available, so the
  // steps below use size. Null means that fewer than size bytes remain; checking before writeI32
  // keeps a length without its bytes out of the output.
  const uint8_t* bytes = from.borrow(nullptr, &length);
  if (bytes == nullptr) throw TTransportException(TTransportException::END_OF_FILE, "No more data to read.");
  binary_out->writeI32(size);
  static_cast<StringSink&>(*binary_out->getTransport()).write(bytes, static_cast<uint32_t>(size));
  from.consume(static_cast<uint32_t>(size));
}

}  // namespace db_thrift_client
