/*
 * Reports that the server is up, and in development mode also its settings. Health reads the
 * configuration on each request, and Switch and DurationText turn the values into text, so
 * switches appear as the strings "true" and "false", not as JSON booleans.
 */
#include "handlers/health.h"

#include <nlohmann/json.hpp>

#include "config/settings.h"

namespace handlers {
namespace {

std::string Switch(bool on) { return on ? "true" : "false"; }

}  // namespace

std::string DurationText(std::chrono::nanoseconds duration) {
  using namespace std::chrono;
  // The cast drops fractions toward zero: 1.9 seconds gives "1s", and minus half a second gives
  // "0s" without a sign.
  auto total = duration_cast<seconds>(duration).count();
  std::string sign = total < 0 ? "-" : "";
  if (total < 0) total = -total;
  // 5400 seconds give 1 hour, 90 % 60 = 30 minutes and 0 seconds, hence "1h30m0s".
  auto hours = total / 3600, minutes = total / 60 % 60, secs = total % 60;
  if (hours > 0) return sign + std::to_string(hours) + "h" + std::to_string(minutes) + "m" + std::to_string(secs) + "s";
  if (minutes > 0) return sign + std::to_string(minutes) + "m" + std::to_string(secs) + "s";
  return sign + std::to_string(secs) + "s";
}

web::Task<> Health(web::Context& context) {
  const auto& settings = config::Get();
  if (!settings.Development) {
    context.NoContent(200);
    co_return;
  }
  // An ordered_json keeps the keys in the order written here.
  nlohmann::ordered_json status = {
      {"Commit", settings.BuildCommit},
      {"AllowAnyOrigin", Switch(settings.AllowAnyOrigin)},
      {"Compression", Switch(settings.Compress)},
      {"LocalDataCatalog", Switch(settings.LocalDataCatalog)},
      {"Jupyter", Switch(settings.JupyterEnabled)},
      {"HTTPS", Switch(settings.HTTPS)},
      {"HTTPSAuth", Switch(settings.HTTPSAuth)},
      {"HTTPSRedirect", Switch(settings.HTTPSRedirect)},
      {"LegacyAuth", Switch(settings.LegacyAuth)},
      {"ReverseProxies", Switch(settings.ReverseProxyEnabled)},
      {"ReadOnly", Switch(settings.ReadOnly)},
      {"SAML", Switch(settings.SAMLEnabled)},
      {"Verbose", Switch(settings.Verbose)},
      {"IdleSessionDuration", DurationText(settings.IdleSessionDuration)},
      {"MaxSessionDuration", DurationText(settings.MaxSessionDuration)},
  };
  context.JSON(200, status.dump(2) + "\n");
}

}  // namespace handlers
