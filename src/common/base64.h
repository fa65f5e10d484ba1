/*
 * Packs bytes into an integer, first byte highest, and cuts it into 6-bit alphabet indexes;
 * decoding reverses this. The standard pair works on whole groups of three bytes and four
 * characters, while the URL-safe pair streams through a small bit buffer. Both decoders return
 * nothing on a character outside their alphabet, and empty input gives an empty string.
 */
#pragma once
// Base64 in its two alphabets: the standard one with "=" padding (Thrift's binary fields in JSON, SAML
// responses) and the URL-safe one without padding (cookie values). Header-only: the generated service records
// use it too.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace util {

inline std::string Base64Encode(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    uint32_t n = uint8_t(bytes[i]) << 16 | uint8_t(bytes[i + 1]) << 8 | uint8_t(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(n >> s) & 63];
  }
  // One or two bytes remain, filled up with zero bits: "M" becomes "TQ==".
  if (size_t rest = bytes.size() - i) {
    uint32_t n = uint8_t(bytes[i]) << 16 | (rest == 2 ? uint8_t(bytes[i + 1]) << 8 : 0);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

inline std::optional<std::string> Base64Decode(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    int pad = 0;
    uint32_t n = 0;
    for (size_t k = 0; k < 4; ++k) {
      char c = text[i + k];
      // Padding counts only in the last two places of the final group; elsewhere "=" falls through
      // to value() and is refused.
      if (c == '=' && i + 4 == text.size() && k >= 2) {
        ++pad;
        n <<= 6;
        continue;
      }
      int v = value(c);
      // The pad check refuses a character after padding, as in "TQ=x".
      if (v < 0 || pad) return std::nullopt;
      n = n << 6 | uint32_t(v);
    }
    out += char(n >> 16);
    // Each "=" stands for one byte less: "TQ==" has pad 2 and yields a single byte.
    if (pad < 2) out += char(n >> 8 & 0xff);
    if (pad < 1) out += char(n & 0xff);
  }
  return out;
}

// The URL-safe alphabet, no padding.
inline constexpr std::string_view kBase64URL = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

inline std::string Base64URLEncode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() * 4 + 2) / 3);
  uint32_t buffer = 0;
  int bits = 0;
  for (unsigned char byte : bytes) {
    // Old bits shifted off the top do no harm, as at most 12 low bits are still pending.
    buffer = (buffer << 8) | byte;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += kBase64URL[(buffer >> bits) & 0x3F];
    }
  }
  // One input byte leaves 2 bits, which move up by 4 to form the last character.
  if (bits > 0) out += kBase64URL[(buffer << (6 - bits)) & 0x3F];
  return out;
}

inline std::optional<std::string> Base64URLDecode(std::string_view text) {
  // A lone trailing character carries 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    // The position in the alphabet is the 6-bit value; "=" is not in it, so padded text is
    // refused.
    std::size_t value = kBase64URL.find(c);
    if (value == std::string_view::npos) return std::nullopt;
    buffer = (buffer << 6) | static_cast<uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  return out;
}

}  // namespace util
