#include "db_thrift_client/json_protocol.h"

#include <thrift/protocol/TProtocolException.h>

#include "db_thrift_client/wire.h"

namespace db_thrift_client {

// Base64 text needs no escaping, so it goes as a JSON string with the separators of its place.
uint32_t JsonProtocol::writeBinary_virt(const std::string& bytes) { return writeString(velmar::wire::Base64Encode(bytes)); }

uint32_t JsonProtocol::readByte(int8_t& byte) {
  int64_t number = 0;
  uint32_t size = readI64(number);
  if (number < -128 || number > 127)
    throw apache::thrift::protocol::TProtocolException(apache::thrift::protocol::TProtocolException::INVALID_DATA,
                                                       "byte value out of range");
  byte = static_cast<int8_t>(number);
  return size;
}

uint32_t JsonProtocol::readBool(bool& value) {
  int64_t number = 0;
  uint32_t size = readI64(number);
  value = number != 0;
  return size;
}

}  // namespace db_thrift_client
