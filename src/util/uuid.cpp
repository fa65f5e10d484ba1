/*
 * Formats 16 bytes from OpenSSL's random source as lowercase UUID text, and throws RandomError
 * when the source fails.
 */
#include "util/uuid.h"

#include <openssl/rand.h>

#include <array>
#include <cstdint>

namespace util {

std::string NewUUIDv4() {
  std::array<uint8_t, 16> bytes;
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    throw RandomError("crypto/rand: the random source failed");
  }
  // Replaces only the high four bits: 0xab becomes 0x4b.
  bytes[6] = (bytes[6] & 0x0f) | 0x40;  // version 4
  bytes[8] = (bytes[8] & 0x3f) | 0x80;  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Hyphens before these bytes give the 8-4-4-4-12 grouping.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 0x0f];
  }
  return text;
}

}  // namespace util
