#pragma once
// Letter case of ASCII text: header names, media types, URL schemes, configuration keys. Bytes outside
// A-Z pass unchanged, whatever the locale.
#include <string>
#include <string_view>

namespace util {

inline char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

}  // namespace util
