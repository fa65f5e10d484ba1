#include "common/query_redaction.h"

#include "common/text.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace util {
namespace {

bool SecretParameter(std::string_view name) {
  std::string lower = AsciiLower(name);
  static constexpr std::array<std::string_view, 7> kSecretWords = {"pass",    "token", "key", "secret",
                                                                   "session", "sid",   "auth"};
  return std::any_of(kSecretWords.begin(), kSecretWords.end(),
                     [&](std::string_view word) { return lower.find(word) != std::string::npos; });
}

bool Blank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// A quote that closes a URL quoted in a message: the text ends or goes on with a blank or ":" after it. Any
// other quote belongs to the query, so that a quote inside a secret value cannot end its redaction early.
bool ClosingQuote(std::string_view text, size_t at) {
  return text[at] == '"' && (at + 1 == text.size() || Blank(text[at + 1]) || text[at + 1] == ':');
}

bool EndsQuery(std::string_view text, size_t at) { return Blank(text[at]) || ClosingQuote(text, at); }

}  // namespace

std::string RedactSecretQueryValues(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  while (at < text.size()) {
    size_t question = text.find('?', at);
    if (question == std::string_view::npos) break;
    out.append(text.substr(at, question + 1 - at));
    at = question + 1;
    // One name=value pair per round, up to the next "&" or the end of the query.
    while (at < text.size() && !EndsQuery(text, at)) {
      size_t end = at;
      while (end < text.size() && text[end] != '&' && !EndsQuery(text, end)) ++end;
      std::string_view pair = text.substr(at, end - at);
      size_t eq = pair.find('=');
      if (eq != std::string_view::npos && SecretParameter(pair.substr(0, eq))) {
        out.append(pair.substr(0, eq + 1)).append("REDACTED");
      } else {
        out.append(pair);
      }
      at = end;
      if (at < text.size() && text[at] == '&') out += text[at++];
    }
  }
  out.append(text.substr(at));
  return out;
}

}  // namespace util
