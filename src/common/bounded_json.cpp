/*
 * Checks depth inside the parser's callback, so text nested too deep stops the parse partway;
 * returning true keeps every element.
 */
#include "common/bounded_json.h"

#include <stdexcept>
#include <string>

namespace util {

nlohmann::json ParseBoundedJSON(std::string_view text) {
  return nlohmann::json::parse(text, [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
    if (depth > kMaxJSONDepth)
      throw std::runtime_error("JSON nested deeper than " + std::to_string(kMaxJSONDepth) + " levels");
    return true;
  });
}

}  // namespace util
