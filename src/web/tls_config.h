#pragma once
// The TLS settings of the HTTPS listener, from its options: certificate and key, versions, cipher
// suites and curves (IANA numbers mapped to OpenSSL names), and mandatory client certificates.
#include <boost/asio/ssl/context.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "web/tls_options.h"

namespace web {

struct TlsSetup {
  boost::asio::ssl::context context{boost::asio::ssl::context::tls_server};
};

// Builds the listener's TLS settings; ends the process (fatal) on the failures the start-up must report.
std::shared_ptr<TlsSetup> ConfigureTls(const TlsOptions& settings);

// The OpenSSL names of a suite: a TLS 1.2 cipher name, or a TLS 1.3 cipher-suite name; empty when OpenSSL
// has no name for it (or the number names nothing).
struct SuiteName {
  std::string name;
  bool tls13 = false;
};
std::optional<SuiteName> OpenSslSuiteName(uint16_t suite);
// OpenSSL's group name of a curve number; empty when it names nothing.
std::string OpenSslGroupName(uint16_t curve);

// Offering HTTP/2 requires of the suite list what RFC 7540 section 9.2.2 says: one of the two
// ECDHE AES-128-GCM suites, and no permitted suite behind a prohibited one. The error text, or nothing.
std::optional<std::string> CheckSuitesForHttp2(const std::vector<uint16_t>& suites);

}  // namespace web
