#pragma once
// The built-in JSON Schema (draft 7) of the cluster topology file.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace config {

// Checks `document` against the schema; one text per violation ("<path>: <what is wrong>"),
// empty when the document is valid.
std::vector<std::string> ClusterSchemaViolations(const nlohmann::json& document);

}  // namespace config
