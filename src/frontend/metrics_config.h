#pragma once
// The keys of the usage-metrics services that the index page hands to the browser application.
#include <string>

namespace util {

// {"intercomKey", "pendoKey", "posthogKey"} indented by two blanks, each key empty unless its switch is on;
// throws when the JSON cannot be made.
std::string GetMetricsConfigJSON();

}  // namespace util
