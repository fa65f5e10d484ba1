#pragma once
// Splits a request target into its raw path and raw query; false when the target is not one that a
// server takes (origin form "/...", absolute form "scheme://host/...", or "*") or its path holds a bad escape.
#include <string>
#include <string_view>

namespace web {

bool SplitRequestTarget(std::string_view target, std::string& path, std::string& raw_query);

}  // namespace web
