#pragma once
// The Thrift JSON protocol as the database service speaks it: binary values are written as padded standard
// Base64 ("YWI=" for "ab"), as the service's other runtimes write them; the runtime's own writer drops the
// padding. Reading takes both forms. A reader is made over a message's text with MakeJsonReader, which decodes
// the escapes of its strings itself.
#include <memory>
#include <string>

#include <thrift/protocol/TJSONProtocol.h>
#include <thrift/transport/TBufferTransports.h>

namespace db_thrift_client {

class JsonProtocol : public apache::thrift::protocol::TJSONProtocol {
 public:
  explicit JsonProtocol(std::shared_ptr<apache::thrift::transport::TTransport> transport)
      : TJSONProtocol(std::move(transport)) {}
  uint32_t writeBinary_virt(const std::string& bytes) override;
  // What the runtime's reader refuses is not written: a negative field id.
  uint32_t writeFieldBegin_virt(const char* name, apache::thrift::protocol::TType type, int16_t id) override;

  // The runtime's own readers abort the process on a byte out of range (an assertion), store any number in a
  // bool, and read before the text of a binary value that is nothing but padding ("==", a crash). These refuse
  // the byte, read a bool as true or false and a binary value within its text; they hide the runtime's, also
  // for skipping (which reads every string as a binary value).
  uint32_t readByte(int8_t& byte);
  uint32_t readBool(bool& value);
  uint32_t readBinary(std::string& bytes);
  uint32_t readByte_virt(int8_t& byte) override { return readByte(byte); }
  uint32_t readBool_virt(bool& value) override { return readBool(value); }
  uint32_t readBinary_virt(std::string& bytes) override { return readBinary(bytes); }
  uint32_t skip_virt(apache::thrift::protocol::TType type) override {
    return apache::thrift::protocol::skip(*this, type);
  }
};

// A reader of the JSON message in `message`'s unread bytes, which must outlive it.
std::shared_ptr<JsonProtocol> MakeJsonReader(std::shared_ptr<apache::thrift::transport::TMemoryBuffer> message);

}  // namespace db_thrift_client
