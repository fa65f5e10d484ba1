/*
 * Finds the database that a front-end path names. URLPathExtractDBContext cuts out the text
 * between the first two slashes, and isNotKnownRootSegment rejects it when it is a root page or
 * the configured notebook prefix; an empty result means no database.
 */
#include "frontend/db_context.h"

#include <array>

#include "config/settings.h"

namespace util {

bool isNotKnownRootSegment(std::string_view segment) {
  static constexpr std::array<std::string_view, 9> kRoots = {"login",      "dashboards",    "dashboard",
                                                             "sql-editor", "data-manager",  "tables",
                                                             "importer",   "control-panel", "logged-out"};
  if (segment == "saml-post") return true;
  for (std::string_view root : kRoots)
    if (segment == root) return false;

  // Outer slashes are stripped so that a prefix set as "/notes/" matches the segment "notes".
  std::string_view prefix = config::Get().JupyterPrefix;
  while (!prefix.empty() && prefix.front() == '/') prefix.remove_prefix(1);
  while (!prefix.empty() && prefix.back() == '/') prefix.remove_suffix(1);
  return segment != prefix;
}

std::string URLPathExtractDBContext(std::string_view path) {
  if (path.empty() || path == "/") return {};
  // The second piece of a split at every "/" (the first is empty for a path that begins with "/").
  const size_t first_slash = path.find('/');
  if (first_slash == std::string_view::npos) return {};
  std::string_view rest = path.substr(first_slash + 1);
  // Without a second slash the segment runs to the end: "/sales" gives "sales".
  std::string_view segment = rest.substr(0, rest.find('/'));
  return isNotKnownRootSegment(segment) ? std::string(segment) : std::string();
}

}  // namespace util
