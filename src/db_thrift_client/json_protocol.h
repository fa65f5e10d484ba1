#pragma once
// The Thrift JSON protocol as the database service speaks it: binary values are written as padded standard
// Base64 ("YWI=" for "ab"), as the service's other runtimes write them; the runtime's own writer drops the
// padding. Reading takes both forms.
#include <memory>
#include <string>

#include <thrift/protocol/TJSONProtocol.h>

namespace db_thrift_client {

class JsonProtocol : public apache::thrift::protocol::TJSONProtocol {
 public:
  explicit JsonProtocol(std::shared_ptr<apache::thrift::transport::TTransport> transport)
      : TJSONProtocol(std::move(transport)) {}
  uint32_t writeBinary_virt(const std::string& bytes) override;

  // The runtime's own readers abort the process on a byte out of range (an assertion) and store any number in a
  // bool. These refuse the byte and read a bool as true or false; they hide the runtime's, also for skipping.
  uint32_t readByte(int8_t& byte);
  uint32_t readBool(bool& value);
  uint32_t readByte_virt(int8_t& byte) override { return readByte(byte); }
  uint32_t readBool_virt(bool& value) override { return readBool(value); }
  uint32_t skip_virt(apache::thrift::protocol::TType type) override {
    return apache::thrift::protocol::skip(*this, type);
  }
};

}  // namespace db_thrift_client
