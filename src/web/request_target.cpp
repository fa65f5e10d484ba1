/*
 * Reduces the forms of a request target to a path and a query, both still percent-encoded, and
 * writes to the outputs only when it returns true.
 */
#include "web/request_target.h"

#include <cctype>

namespace web {
namespace {

bool ValidEscapes(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    // Both digits must lie inside the text: "%41" passes at i = 0, while "%4" fails because 2 >=
    // 2.
    if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(text[i + 2])))
      return false;
    i += 2;
  }
  return true;
}

}  // namespace

bool SplitRequestTarget(std::string_view target, std::string& path, std::string& raw_query) {
  if (target == "*") {
    path = "*";
    raw_query.clear();
    return true;
  }
  if (size_t scheme_end = target.find("://"); !target.starts_with("/") && scheme_end != std::string_view::npos) {
    std::string_view rest = target.substr(scheme_end + 3);
    size_t path_start = rest.find_first_of("/?");
    target = path_start == std::string_view::npos ? std::string_view("/") : rest.substr(path_start);
    if (target.starts_with("?")) {
      path = "/";
      raw_query = std::string(target.substr(1));
      return true;
    }
  }
  if (!target.starts_with("/")) return false;
  size_t question = target.find('?');
  std::string_view raw_path = target.substr(0, question);
  if (!ValidEscapes(raw_path)) return false;
  path = std::string(raw_path);
  raw_query = question == std::string_view::npos ? std::string() : std::string(target.substr(question + 1));
  return true;
}

}  // namespace web
