/*
 * Turns a log record into one line of text and decides for each value whether it must be quoted.
 * FormatLine passes time, level and message through FormatValue, which copies a value made of bare
 * characters and hands the rest to Quote. Quote walks the value one UTF-8 character at a time and
 * escapes what would break or hide text, so a newline in a message cannot start a second line. The
 * functions share no state.
 */
#include "common/logfmt.h"

#include <cstdint>
#include <cstdio>

namespace util::logfmt {
namespace {

// The blank, ':', '=' and the quote are not in the set, so a time such as 10:30 comes out as
// "10:30" in quotes.
bool IsBare(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '/' || c == '@' || c == '^' || c == '+';
}

// Decodes one UTF-8 character at `text[i]`; returns its length, or 0 when the bytes are not valid UTF-8.
size_t DecodeUtf8(std::string_view text, size_t i, char32_t* out) {
  // Where char is signed, a byte such as 0xC3 would be negative without this cast and pass for
  // ASCII below.
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char first = byte(i);
  size_t length;
  char32_t value, minimum;
  if (first < 0x80) {
    *out = first;
    return 1;
  } else if ((first & 0xE0) == 0xC0) {
    length = 2, value = first & 0x1F, minimum = 0x80;
  } else if ((first & 0xF0) == 0xE0) {
    length = 3, value = first & 0x0F, minimum = 0x800;
  } else if ((first & 0xF8) == 0xF0) {
    length = 4, value = first & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(i + k) & 0x3F);
  }
  // The minimum rejects overlong forms: C0 80 decodes to 0, below 0x80, so it counts as invalid.
  // Surrogates fail here too.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *out = value;
  return length;
}

// Non-ASCII characters that are printed as escapes: controls, separators other than the blank, format
// characters, private use and non-characters.
bool IsUnprintable(char32_t c) {
  if (c < 0xA0) return true;  // C1 controls (the ASCII range is handled before)
  if (c == 0xAD || c == 0x061C || c == 0x180E || c == 0xFEFF || c == 0x1680 || c == 0x202F || c == 0x205F ||
      c == 0x3000)
    return true;
  if (c == 0x00A0) return true;
  if ((c >= 0x0600 && c <= 0x0605) || (c >= 0x2000 && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
      (c >= 0x2060 && c <= 0x206F) || (c >= 0xFFF9 && c <= 0xFFFB))
    return true;
  if ((c >= 0xE000 && c <= 0xF8FF) || c >= 0xF0000) return true;
  // The mask drops the plane and the lowest bit, so the last two code points of each plane match,
  // such as 0x1FFFE and 0x1FFFF.
  if ((c & 0xFFFE) == 0xFFFE || (c >= 0xFDD0 && c <= 0xFDEF)) return true;
  return false;
}

void AppendHex(std::string& out, const char* prefix, uint32_t value, int digits) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%s%0*x", prefix, digits, static_cast<unsigned>(value));
  out += buffer;
}

}  // namespace

std::string FormatValue(std::string_view value) {
  bool bare = true;
  for (char c : value) bare = bare && IsBare(c);
  // An empty value counts as bare, so it is returned empty, without quotes.
  if (bare) return std::string(value);
  return Quote(value);
}

std::string Quote(std::string_view value) {
  std::string out = "\"";
  for (size_t i = 0; i < value.size();) {
    char32_t c;
    size_t length = DecodeUtf8(value, i, &c);
    if (length == 0) {
      AppendHex(out, "\\x", static_cast<unsigned char>(value[i]), 2);
      // Only one byte is skipped, so a good character after a broken one survives: the bytes E2 41
      // give \xe2 and then A.
      ++i;
      continue;
    }
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (c < 0x20 || c == 0x7F)
            AppendHex(out, "\\x", c, 2);
          else
            out += static_cast<char>(c);
      }
    } else if (IsUnprintable(c)) {
      if (c < 0x10000)
        AppendHex(out, "\\u", c, 4);
      else
        AppendHex(out, "\\U", c, 8);
    } else {
      out.append(value.substr(i, length));
    }
    i += length;
  }
  return out + "\"";
}

std::string FormatLine(std::string_view time, std::string_view level, std::string_view message) {
  std::string line = "time=" + FormatValue(time) + " level=" + FormatValue(level);
  if (!message.empty()) line += " msg=" + FormatValue(message);
  return line + "\n";
}

}  // namespace util::logfmt
