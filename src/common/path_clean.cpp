/*
 * Normalises slash-separated paths purely as text. CleanPathLexically collects the surviving
 * elements as views into the caller's text and joins them at the end; LastPathElement expects a
 * path already in that form.
 */
#include "common/path_clean.h"

#include <vector>

namespace util {

std::string CleanPathLexically(std::string_view path) {
  const bool rooted = !path.empty() && path.front() == '/';
  std::vector<std::string_view> elements;
  size_t leading_parents = 0;  // ".." elements a relative path keeps at its start
  while (!path.empty()) {
    size_t slash = path.find('/');
    std::string_view element = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (element.empty() || element == ".") continue;
    // Only elements beyond leading_parents may be popped, so a kept ".." is not cancelled by the
    // next one: "a/../../b" drops a, keeps one ".." and gives "../b".
    if (element != "..") {
      elements.push_back(element);
    } else if (elements.size() > leading_parents) {
      elements.pop_back();
    } else if (!rooted) {
      elements.push_back(element);
      ++leading_parents;
    }
  }
  std::string clean = rooted ? "/" : "";
  for (size_t i = 0; i < elements.size(); ++i) {
    if (i > 0) clean += '/';
    clean += elements[i];
  }
  return clean.empty() ? "." : clean;
}

std::string LastPathElement(std::string_view path) {
  if (path.find_first_not_of('/') == std::string_view::npos && !path.empty()) return "/";
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace util
