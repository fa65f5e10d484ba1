#pragma once
// What the HTTPS listener is configured with: certificate and key files, TLS numbers, client certificates.
#include <cstdint>
#include <string>
#include <vector>

namespace web {

// The TLS numbers that the listener is configured with (0 = the library's own bound / names nothing).
struct TlsNumbers {
  std::vector<uint16_t> CiperSuites;
  uint16_t MinVersion = 0;
  uint16_t MaxVersion = 0;
  std::vector<uint16_t> Curves;
};

struct TlsOptions {
  std::string CertFile;
  std::string KeyFile;
  TlsNumbers TLSSettings;
  bool HTTPSAuth = false;  // clients must present a certificate signed by PeerCertFile's authorities
  std::string PeerCertFile;
};

}  // namespace web
