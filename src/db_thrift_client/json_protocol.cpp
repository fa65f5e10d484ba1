#include "db_thrift_client/json_protocol.h"

#include <cstring>

#include "db_thrift_client/wire.h"

namespace db_thrift_client {

using apache::thrift::protocol::TProtocolException;

void RefuseNulCharacters(std::string_view message) {
  const TProtocolException refused(TProtocolException::INVALID_DATA, kNulCharacterRefused);
  if (message.find('\0') != std::string_view::npos) throw refused;
  // A backslash only ever starts an escape of two characters or a "\u" escape; stepping over the escaped
  // character keeps an escaped backslash followed by "u0000" apart from the escape of a NUL.
  for (size_t at = message.find('\\'); at != std::string_view::npos; at = message.find('\\', at + 2)) {
    if (message.substr(at + 1, 5) == "u0000") throw refused;
  }
}

uint32_t JsonProtocol::writeString_virt(const std::string& text) {
  if (std::memchr(text.data(), '\0', text.size()) != nullptr)
    throw TProtocolException(TProtocolException::INVALID_DATA, kNulCharacterRefused);
  return writeString(text);
}

uint32_t JsonProtocol::writeFieldBegin_virt(const char* name, apache::thrift::protocol::TType type, int16_t id) {
  if (id < 0) throw TProtocolException(TProtocolException::SIZE_LIMIT, "JSON protocol field ids are not negative");
  return writeFieldBegin(name, type, id);
}

// Base64 text needs no escaping, so it goes as a JSON string with the separators of its place.
uint32_t JsonProtocol::writeBinary_virt(const std::string& bytes) { return writeString(velmar::wire::Base64Encode(bytes)); }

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

}  // namespace db_thrift_client
