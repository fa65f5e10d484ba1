#pragma once
// What the start-up reads from the front-end settings store file and from the servers list.
#include <map>
#include <optional>
#include <string>

namespace config {

// The store file: a JSON array of objects, each member mapping a database name to its document, which is
// kept as compact JSON text. A later member of the same name wins; elements that are not objects add
// nothing. Nothing when the text is not such a document.
std::optional<std::map<std::string, std::string>> ParseDBConfigStore(const std::string& text);

// The SAML members of the servers list's first entry, when the list is a non-empty array whose first
// element is an object: "SAMLurl" when it holds a text, "returnUrl" when it holds a boolean.
struct ServersListSaml {
  std::optional<std::string> saml_url;
  bool return_url = false;
};
// Nothing when the text is not JSON.
std::optional<ServersListSaml> ParseServersListSaml(const std::string& text);

}  // namespace config
