#pragma once
// What the start-up reads from the servers list.
#include <optional>
#include <string>

namespace config {

// The SAML members of the servers list's first entry, when the list is a non-empty array whose first
// element is an object: "SAMLurl" when it holds a text, "returnUrl" when it holds a boolean.
struct ServersListSaml {
  std::optional<std::string> saml_url;
  bool return_url = false;
};
// Nothing when the text is not JSON.
std::optional<ServersListSaml> ParseServersListSaml(const std::string& text);

}  // namespace config
