#pragma once
// Parsing JSON from outside with a fixed bound on nesting, so that no later recursive walk (writing,
// comparing) can exhaust the stack.
#include <nlohmann/json.hpp>
#include <string_view>

namespace util {

inline constexpr int kMaxJSONDepth = 256;

// Throws nlohmann::json::exception on bad JSON and std::runtime_error on nesting deeper than the bound.
nlohmann::json ParseBoundedJSON(std::string_view text);

}  // namespace util
