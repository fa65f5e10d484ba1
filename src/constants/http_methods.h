#pragma once
// The methods of routes registered for a method list, and the methods CORS allows.
#include <string_view>
#include <vector>

namespace constants {

inline const std::vector<std::string_view> HTTPMethods = {"GET", "PUT", "POST", "DELETE", "OPTIONS", "PATCH"};

}  // namespace constants
