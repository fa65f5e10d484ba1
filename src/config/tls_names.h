#pragma once
// Names of TLS versions, cipher suites and curves as the TLS options spell them, and their IANA numbers.
// A name that a table does not hold gives 0 (a version bound of 0 leaves the library's own; a suite or
// curve of 0 names nothing).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace config {

uint16_t getTLSVersion(std::string_view name);
std::vector<uint16_t> getTLSCipherSuites(const std::vector<std::string>& names);
std::vector<uint16_t> getTLSCurves(const std::vector<std::string>& names);

}  // namespace config
