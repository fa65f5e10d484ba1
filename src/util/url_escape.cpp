// Percent-encoding of URL paths and query components.
#include <optional>
#include <string>
#include <string_view>

#include "util/url.h"

namespace util {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes in one pass and gives nullopt at the first bad escape, so no partly decoded text gets
// out.
std::optional<std::string> Unescape(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // Both digits must lie inside the text: "%4" is refused, "%41" is accepted.
      if (i + 2 >= text.size()) return std::nullopt;
      int high = HexValue(text[i + 1]), low = HexValue(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      // "%2F" gives 2 * 16 + 15 = 47, the '/' character.
      out.push_back(static_cast<char>(high * 16 + low));
      // Skips the two digits; the loop's own step then moves past the last of them.
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

bool Unreserved(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

// Escapes every byte outside `keep` (and outside the unreserved set) as %XX.
template <class Keep>
std::string Escape(std::string_view text, Keep keep, bool space_as_plus) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // The unsigned type keeps c >> 4 within 0 to 15; a negative char would index outside kHex.
  for (unsigned char c : text) {
    if (Unreserved(static_cast<char>(c)) || keep(static_cast<char>(c))) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ' && space_as_plus) {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace

// A '+' stays a plus in a path and becomes a space only in a query.
std::optional<std::string> PathUnescape(std::string_view text) { return Unescape(text, false); }
std::optional<std::string> QueryUnescape(std::string_view text) { return Unescape(text, true); }

std::string PathEscape(std::string_view text) {
  // These may stay in a segment; '/', ';', ',' and '?' may not.
  return Escape(text, [](char c) { return std::string_view("$&+=:@").find(c) != std::string_view::npos; }, false);
}

std::string QueryEscape(std::string_view text) {
  // Nothing beyond the unreserved set is kept, so "a b&c" becomes "a+b%26c".
  return Escape(text, [](char) { return false; }, true);
}

}  // namespace util
