/*
 * Turns the option's texts into proxies in one pass. The first malformed entry ends the parse, so
 * a caller gets either the complete list or nothing.
 */
#include "config/reverse_proxies.h"

namespace config {

std::optional<std::vector<ReverseProxy>> ParseReverseProxies(const std::vector<std::string>& entries,
                                                             std::string* error) {
  std::vector<ReverseProxy> proxies;
  for (const auto& entry : entries) {
    size_t colon = entry.find(':');
    if (colon == std::string::npos) {
      *error = "Could not parse reverse proxy string: " + entry;
      return std::nullopt;
    }
    std::string path_part = entry.substr(0, colon);
    if (path_part.empty()) {
      *error = "Zero-length path passed for reverse proxy: " + entry;
      return std::nullopt;
    }
    // Outer slashes are dropped and one is put back in front: "api/" becomes "/api", and "//"
    // becomes "/".
    size_t first = path_part.find_first_not_of('/');
    size_t last = path_part.find_last_not_of('/');
    std::string path = "/" + (first == std::string::npos ? "" : path_part.substr(first, last - first + 1));

    std::string target_text = entry.substr(colon + 1);
    auto target = util::Url::Parse(target_text, error);
    if (!target) return std::nullopt;
    if (target->scheme.empty()) {
      *error = "Missing URL scheme, need full URL including http/https: " + target->String();
      return std::nullopt;
    }
    proxies.push_back({std::move(path), std::move(*target)});
  }
  return proxies;
}

}  // namespace config
