/*
 * Builds the metrics JSON from the settings; a service that is switched off keeps its member with
 * an empty key, and the ordered JSON type keeps the members in the sequence written here.
 */
#include "frontend/metrics_config.h"

#include <nlohmann/json.hpp>

#include "config/settings.h"

namespace util {

std::string GetMetricsConfigJSON() {
  const auto& settings = config::Get();
  auto key_when = [](bool on, const std::string& key) { return on ? key : std::string(); };
  nlohmann::ordered_json metrics = {
      {"intercomKey", key_when(settings.IntercomMetrics, settings.IntercomKey)},
      {"pendoKey", key_when(settings.PendoMetrics, settings.PendoKey)},
      {"posthogKey", key_when(settings.PosthogMetrics, settings.PosthogKey)},
  };
  return metrics.dump(2);  // throws on text that is not UTF-8
}

}  // namespace util
