#pragma once
// Entries of the reverse-proxy option: a path, a colon and the target's full URL ("api:http://host:8000").
#include <optional>
#include <string>
#include <vector>

#include "config/settings.h"

namespace config {

// The entries in their order; on a malformed entry nothing, with the start-up's fatal line in *error.
std::optional<std::vector<ReverseProxy>> ParseReverseProxies(const std::vector<std::string>& entries,
                                                             std::string* error);

}  // namespace config
