#pragma once
// The database server's addresses for the JSON and the binary protocol, and whether outgoing TLS to it
// verifies certificates.
#include <optional>
#include <string>

#include "common/url.h"
#include "config/sources.h"

namespace config {

struct DatabaseAddresses {
  util::Url backend;
  util::Url binary_backend;
  bool cert_verification = true;
};

// Nothing when an address does not parse; *error then holds the start-up's fatal line.
std::optional<DatabaseAddresses> GetDatabaseAddresses(const ConfigSources& sources, std::string* error);

}  // namespace config
