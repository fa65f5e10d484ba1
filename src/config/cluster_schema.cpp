/*
 * Checks a parsed cluster document against the rules embedded below as text and turns what the
 * validator finds into readable lines. The schema text is parsed on first use and kept for later
 * calls. Each call runs a new validator over the document, collects its results and joins the
 * context parts of each into a path. An invalid document is reported through the returned list,
 * and an empty list is what allows the caller to decode the document without checking types again.
 */
#include "config/cluster_schema.h"

#include <cctype>
#include <memory>
#include <valijson/adapters/nlohmann_json_adapter.hpp>
#include <valijson/schema.hpp>
#include <valijson/schema_parser.hpp>
#include <valijson/validation_results.hpp>
#include <valijson/validator.hpp>

namespace config {
namespace {

// The database server reads the same file: the rules here must accept what it accepts.
constexpr const char* kClusterSchema = R"json({
  "$schema": "http://json-schema.org/draft-07/schema#",
  "title": "Cluster topology",
  "type": "object",
  "additionalProperties": false,
  "required": ["aggregator"],
  "properties": {
    "hostnames": {
      "description": "Host names for nodes that name none",
      "type": "array",
      "items": {"type": "string"}
    },
    "dynamic": {
      "description": "Whether the coordination service names the leader",
      "type": "boolean"
    },
    "aggregator": {
      "type": "object",
      "additionalProperties": false,
      "properties": {
        "node-id": {"description": "Name of the node", "type": "string"},
        "port": {"description": "Port number to bind to", "type": "integer", "minimum": 0},
        "http-port": {"description": "Port number of the JSON-protocol service", "type": "integer", "minimum": 0},
        "data": {"description": "Base path for storage", "type": "string"},
        "hostname": {"description": "Host name of the node", "type": "string"},
        "leaf-conn-timeout": {"description": "Leaf connect timeout in milliseconds", "type": "integer", "minimum": 0},
        "leaf-recv-timeout": {"description": "Leaf receive timeout in milliseconds", "type": "integer", "minimum": 0},
        "leaf-send-timeout": {"description": "Leaf send timeout in milliseconds", "type": "integer", "minimum": 0}
      }
    },
    "stringDictionary": {
      "type": "object",
      "additionalProperties": false,
      "properties": {
        "node-id": {"description": "Name of the node", "type": "string"},
        "data": {"description": "Base path for storage", "type": "string"},
        "port": {"description": "Port number to bind to", "type": "integer", "minimum": 0},
        "hostname": {"description": "Host name of the node", "type": "string"},
        "ssl-cert-file": {"description": "TLS certificate file", "type": "string"},
        "ssl-key-file": {"description": "TLS key file", "type": "string"},
        "cache-string-hash": {"description": "Whether string hashes are cached", "type": "boolean"}
      }
    },
    "leaves": {
      "type": "array",
      "items": {
        "type": "object",
        "additionalProperties": false,
        "properties": {
          "node-id": {"description": "Name of the node", "type": "string"},
          "data": {"description": "Base path for storage", "type": "string"},
          "port": {"description": "Port number to bind to", "type": "integer", "minimum": 0},
          "hostname": {"description": "Host name of the node", "type": "string"}
        }
      }
    }
  }
})json";

// The function-local static is built once, even when the first calls come from several threads,
// and the returned reference stays valid until the program ends. If building it throws, the next
// call tries again.
const valijson::Schema& ClusterSchema() {
  static const std::unique_ptr<valijson::Schema> schema = [] {
    auto parsed = std::make_unique<valijson::Schema>();
    const nlohmann::json document = nlohmann::json::parse(kClusterSchema);
    // The draft is chosen here, so a change of "$schema" in the text needs the matching change in
    // this argument.
    valijson::SchemaParser parser(valijson::SchemaParser::kDraft7);
    parser.populateSchema(valijson::adapters::NlohmannJsonAdapter(document), *parsed);
    return parsed;
  }();
  return *schema;
}

// "<root>", "[leaves]", "[0]" become "<root>.leaves[0]".
std::string ContextPath(const std::vector<std::string>& context) {
  std::string path;
  for (const std::string& part : context) {
    // A member name is a bracketed part whose first inner character is not a digit; an array index
    // keeps its brackets. The size test comes first so that part[1] lies inside the brackets.
    // "[port]" has 6 characters, so substr(1, 4) yields "port".
    const bool member = part.size() > 2 && part.front() == '[' && part.back() == ']' &&
                        !std::isdigit(static_cast<unsigned char>(part[1]));
    path += member ? "." + part.substr(1, part.size() - 2) : part;
  }
  return path;
}

}  // namespace

std::vector<std::string> ClusterSchemaViolations(const nlohmann::json& document) {
  valijson::Validator validator;
  valijson::ValidationResults results;
  // Given a results object, the validator goes on after the first violation, so one run reports
  // several mistakes. Its return value is not needed: no results means valid.
  validator.validate(ClusterSchema(), valijson::adapters::NlohmannJsonAdapter(document), &results);
  std::vector<std::string> violations;
  // A wrong port in the first leaf has the context "<root>", "[leaves]", "[0]", "[port]" and gives
  // a line that starts with "<root>.leaves[0].port: ".
  for (const auto& error : results) violations.push_back(ContextPath(error.context) + ": " + error.description);
  return violations;
}

}  // namespace config
