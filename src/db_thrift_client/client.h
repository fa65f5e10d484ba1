#pragma once
// The database service client of this process: `New` builds one from the settings.
#include <stdexcept>

#include "velmar_client.h"

namespace db_thrift_client {

// The backend address does not parse as a URL.
class ClientCreateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The binary protocol to `BinaryBackendURL` unless `BinaryThrift` is off, then the JSON protocol to
// `BackendURL` (read once, here). Sends through the shared outgoing HTTP client. Throws ClientCreateError.
VelmarClient New();

}  // namespace db_thrift_client
