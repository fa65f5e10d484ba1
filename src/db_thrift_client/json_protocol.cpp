#include "db_thrift_client/json_protocol.h"

#include <thrift/protocol/TBase64Utils.h>
#include <thrift/protocol/TProtocolException.h>

#include "db_thrift_client/json_escape_decoder.h"
#include "db_thrift_client/wire.h"

namespace db_thrift_client {

using apache::thrift::protocol::TProtocolException;

std::shared_ptr<JsonProtocol> MakeJsonReader(std::shared_ptr<apache::thrift::transport::TMemoryBuffer> message) {
  return std::make_shared<JsonProtocol>(std::make_shared<JsonEscapeDecoder>(std::move(message)));
}

uint32_t JsonProtocol::writeFieldBegin_virt(const char* name, apache::thrift::protocol::TType type, int16_t id) {
  if (id < 0) throw TProtocolException(TProtocolException::SIZE_LIMIT, "JSON protocol field ids are not negative");
  return writeFieldBegin(name, type, id);
}

// Base64 text needs no escaping, so it goes as a JSON string with the separators of its place.
uint32_t JsonProtocol::writeBinary_virt(const std::string& bytes) {
  return writeString(velmar::wire::Base64Encode(bytes));
}

uint32_t JsonProtocol::readByte(int8_t& byte) {
  int64_t number = 0;
  uint32_t size = readI64(number);
  if (number < -128 || number > 127)
    throw TProtocolException(TProtocolException::INVALID_DATA, "byte value out of range");
  byte = static_cast<int8_t>(number);
  return size;
}

uint32_t JsonProtocol::readBool(bool& value) {
  int64_t number = 0;
  uint32_t size = readI64(number);
  value = number != 0;
  return size;
}

// As the runtime decodes: up to two padding characters dropped, then groups of four characters, then a last
// group of two or three; characters outside the alphabet give bytes rather than an error, as skipping a text
// field (which reads it as a binary value) needs.
uint32_t JsonProtocol::readBinary(std::string& bytes) {
  std::string text;
  const uint32_t size = readString(text);
  size_t length = text.size();
  for (int padding = 0; padding < 2 && length > 0 && text[length - 1] == '='; ++padding) --length;
  bytes.clear();
  auto* group = reinterpret_cast<uint8_t*>(text.data());
  for (; length >= 4; group += 4, length -= 4) {
    apache::thrift::protocol::base64_decode(group, 4);
    bytes.append(reinterpret_cast<const char*>(group), 3);
  }
  if (length > 1) {
    apache::thrift::protocol::base64_decode(group, static_cast<uint32_t>(length));
    bytes.append(reinterpret_cast<const char*>(group), length - 1);
  }
  return size;
}

}  // namespace db_thrift_client
