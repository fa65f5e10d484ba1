/*
 * Settles the JSON address first, from its own setting or from localhost and "http-port", because
 * the binary address, unless set itself, is derived from it.
 */
#include "config/database_addresses.h"

namespace config {

std::optional<DatabaseAddresses> GetDatabaseAddresses(const ConfigSources& sources, std::string* error) {
  std::string backend = sources.GetString("web.backend-url");
  if (backend.empty()) {
    // Only certificate settings given somewhere (not their defaults) mean the database server speaks TLS.
    bool https = sources.IsSet("ssl-cert") && sources.IsSet("ssl-private-key");
    backend = std::string(https ? "https" : "http") + "://localhost:" + std::to_string(sources.GetInt("http-port"));
  }
  std::string parse_error;
  auto backend_url = util::Url::Parse(backend, &parse_error);
  if (!backend_url) {
    *error = "Could not parse Backend URL: " + parse_error;
    return std::nullopt;
  }
  // Copying the JSON address lets the derived binary one keep its scheme and the rest; only the
  // host and port are replaced below.
  DatabaseAddresses addresses{*backend_url, *backend_url, true};
  if (std::string binary = sources.GetString("web.binary-backend-url"); !binary.empty()) {
    auto binary_url = util::Url::Parse(binary, &parse_error);
    if (!binary_url) {
      *error = "Could not parse Binary Backend URL: " + parse_error;
      return std::nullopt;
    }
    addresses.binary_backend = std::move(*binary_url);
  } else {
    std::string host = backend_url->Hostname();
    if (host.find(':') != std::string::npos) host = "[" + host + "]";  // an IPv6 literal keeps its brackets
    addresses.binary_backend.host = host + ":" + std::to_string(sources.GetInt("http-binary-port"));
  }
  // The setting counts only when the JSON address is https; otherwise the flag is true.
  addresses.cert_verification = backend_url->scheme != "https" || sources.GetBool("web.enable-cert-verification");
  return addresses;
}

}  // namespace config
