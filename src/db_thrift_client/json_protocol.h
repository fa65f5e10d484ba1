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
  // A bool arrives as a JSON number; any number but 0 is true (the runtime would store the number itself).
  uint32_t readBool_virt(bool& value) override;
};

}  // namespace db_thrift_client
