/*
 * Translates names to numbers by searching constant tables from front to back; the public
 * functions differ only in the table they use and in taking one name or a list. An unknown name
 * raises no error but yields 0, so callers have to look for that value themselves.
 */
#include "config/tls_names.h"

#include <utility>

namespace config {
namespace {

using NameTable = std::vector<std::pair<std::string_view, uint16_t>>;

// These tables are filled during static initialization, so initializers of globals in other source
// files must not call the lookups.
const NameTable kVersions{
    {"VersionTLS10", 0x0301}, {"VersionTLS11", 0x0302}, {"VersionTLS12", 0x0303}, {"VersionTLS13", 0x0304}};

// The order here does not affect the result, which follows the caller's list.
const NameTable kCipherSuites{
    {"TLS_RSA_WITH_RC4_128_SHA", 0x0005},
    {"TLS_RSA_WITH_3DES_EDE_CBC_SHA", 0x000a},
    {"TLS_RSA_WITH_AES_128_CBC_SHA", 0x002f},
    {"TLS_RSA_WITH_AES_256_CBC_SHA", 0x0035},
    {"TLS_RSA_WITH_AES_128_CBC_SHA256", 0x003c},
    {"TLS_RSA_WITH_AES_128_GCM_SHA256", 0x009c},
    {"TLS_RSA_WITH_AES_256_GCM_SHA384", 0x009d},
    {"TLS_ECDHE_ECDSA_WITH_RC4_128_SHA", 0xc007},
    {"TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA", 0xc009},
    {"TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA", 0xc00a},
    {"TLS_ECDHE_RSA_WITH_RC4_128_SHA", 0xc011},
    {"TLS_ECDHE_RSA_WITH_3DES_EDE_CBC_SHA", 0xc012},
    {"TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA", 0xc013},
    {"TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA", 0xc014},
    {"TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA256", 0xc023},
    {"TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA256", 0xc027},
    {"TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", 0xc02f},
    {"TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256", 0xc02b},
    {"TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384", 0xc030},
    {"TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384", 0xc02c},
    {"TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305", 0xcca8},
    {"TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305", 0xcca9},
    {"TLS_AES_128_GCM_SHA256", 0x1301},
    {"TLS_AES_256_GCM_SHA384", 0x1302},
    {"TLS_CHACHA20_POLY1305_SHA256", 0x1303},
    {"TLS_FALLBACK_SCSV", 0x5600},
};

// Each curve has two spellings with one number: "secp256r1" and "CurveP256" both give 23.
const NameTable kCurves{
    {"secp256r1", 23}, {"CurveP256", 23}, {"secp384r1", 24}, {"CurveP384", 24},
    {"secp521r1", 25}, {"CurveP521", 25}, {"x25519", 29},    {"X25519", 29},
};

// Exact match, letter case included.
uint16_t Lookup(const NameTable& table, std::string_view name) {
  for (const auto& [entry, value] : table)
    if (entry == name) return value;
  return 0;
}

std::vector<uint16_t> LookupAll(const NameTable& table, const std::vector<std::string>& names) {
  std::vector<uint16_t> values;
  values.reserve(names.size());
  // Unknown names keep their place, so the result is as long as the input: {"X25519", "other"}
  // gives {29, 0}.
  for (const auto& name : names) values.push_back(Lookup(table, name));
  return values;
}

}  // namespace

// "VersionTLS12" gives 0x0303, but "versiontls12" gives 0.
uint16_t getTLSVersion(std::string_view name) { return Lookup(kVersions, name); }
std::vector<uint16_t> getTLSCipherSuites(const std::vector<std::string>& names) {
  return LookupAll(kCipherSuites, names);
}
std::vector<uint16_t> getTLSCurves(const std::vector<std::string>& names) { return LookupAll(kCurves, names); }

}  // namespace config
