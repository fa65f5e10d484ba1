/*
 * Picks the SAML fields out of the servers list leniently: text that is not JSON gives nothing,
 * while JSON of another shape gives the defaults.
 */
#include "config/frontend_files.h"

#include <nlohmann/json.hpp>

namespace config {

using Json = nlohmann::ordered_json;

std::optional<ServersListSaml> ParseServersListSaml(const std::string& text) {
  Json document = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded()) return std::nullopt;
  ServersListSaml saml;
  // An empty array thus counts as read, with saml_url unset.
  if (!document.is_array() || document.empty() || !document[0].is_object()) return saml;
  const Json& first = document[0];
  if (auto it = first.find("SAMLurl"); it != first.end() && it->is_string()) saml.saml_url = it->get<std::string>();
  if (auto it = first.find("returnUrl"); it != first.end() && it->is_boolean()) saml.return_url = it->get<bool>();
  return saml;
}

}  // namespace config
