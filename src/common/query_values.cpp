/*
 * Converts between form-encoded text and a multimap of names and values. ParseQuery decodes pair
 * by pair and goes on after a bad one, so a caller can receive values and an error together.
 * EncodeQuery writes the pairs sorted by name, so a round trip may reorder them.
 */
#include "common/query_values.h"

#include <cctype>

#include "common/url.h"

namespace util {
namespace {

// The first escape of `text` that is not "%" and two hexadecimal digits, as the error names it.
std::string BadEscapeError(std::string_view text) {
  auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && (i + 2 >= text.size() || !hex(text[i + 1]) || !hex(text[i + 2])))
      return "invalid URL escape \"" + std::string(text.substr(i, 3)) + "\"";
  }
  return "invalid URL escape";
}

}  // namespace

ParsedQuery ParseQuery(std::string_view raw) {
  ParsedQuery parsed;
  while (!raw.empty()) {
    size_t amp = raw.find('&');
    std::string_view pair = raw.substr(0, amp);
    raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    std::string_view name_text = pair.substr(0, eq);
    std::string_view value_text = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    auto name = QueryUnescape(name_text);
    auto value = QueryUnescape(value_text);
    if (!name || !value) {
      // QueryUnescape gives no reason, so the failing half is scanned again for the message; the
      // name is reported when both are bad.
      if (parsed.error.empty()) parsed.error = BadEscapeError(name ? value_text : name_text);
      continue;
    }
    parsed.values.emplace(std::move(*name), std::move(*value));
  }
  return parsed;
}

std::string EncodeQuery(const QueryValues& values) {
  std::string out;
  for (const auto& [name, value] : values) {
    // After the first pair `out` holds at least "=", so this test works even for an empty name.
    if (!out.empty()) out += '&';
    out += QueryEscape(name) + "=" + QueryEscape(value);
  }
  return out;
}

}  // namespace util
