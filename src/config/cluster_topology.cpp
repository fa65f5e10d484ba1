/*
 * Takes the cluster file from disk to a typed record, then derives network addresses from that
 * record. Reading runs in a fixed order: file, JSON parse, schema check, decode; the decoding
 * helpers do no type checks of their own and rely on the schema having passed. Problems of the
 * file are returned in ClusterFile, while a host or port that fits no address is thrown as
 * UnusableNode, and only once an address is asked for. Both kinds of address go through the same
 * host and port checks before they are put together.
 */
#include "config/cluster_topology.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "config/cluster_schema.h"
#include "config/settings.h"

namespace config {
namespace {

using nlohmann::json;

// An absent member and an empty string give the same result, so "hostname": "" later counts as
// having no host name.
std::string Text(const json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() ? std::string() : it->get<std::string>();
}

// The schema guarantees a non-negative integer; values beyond int64 are clamped rather than wrapped.
int64_t Number(const json& object, const char* key, int64_t fallback) {
  const auto it = object.find(key);
  if (it == object.end()) return fallback;
  // The JSON library stores an integer written without a minus sign as unsigned, so the clamp
  // belongs here. 18446744073709551615 would become -1 by a plain cast; clamped, it stays huge and
  // a port check refuses it.
  if (it->is_number_unsigned()) {
    return static_cast<int64_t>(std::min<uint64_t>(it->get<uint64_t>(), std::numeric_limits<int64_t>::max()));
  }
  return it->get<int64_t>();
}

aggregator DecodeAggregator(const json& node) {
  aggregator result;
  result.NodeID = Text(node, "node-id");
  result.Data = Text(node, "data");
  result.Port = Number(node, "port", 0);
  result.HostName = Text(node, "hostname");
  result.LeafConnTimeout = Number(node, "leaf-conn-timeout", 0);
  result.LeafRecvTimeout = Number(node, "leaf-recv-timeout", 0);
  result.LeafSendTimeout = Number(node, "leaf-send-timeout", 0);
  result.HTTPPort = Number(node, "http-port", kDefaultAggregatorHTTPPort);
  return result;
}

// Serves leaf and stringDictionary alike because their four fields have the same names. The
// dictionary's TLS files and "cache-string-hash" are accepted by the schema but not kept in the
// record.
template <class Node>
Node DecodeNode(const json& node) {
  Node result;
  result.NodeID = Text(node, "node-id");
  result.Path = Text(node, "data");
  result.Port = Number(node, "port", 0);
  result.HostName = Text(node, "hostname");
  return result;
}

// Call only with a document that passed the schema: at("aggregator") and the get calls throw on a
// missing or mistyped member.
cluster Decode(const json& document) {
  cluster record;
  if (const auto it = document.find("dynamic"); it != document.end()) record.Dynamic = it->get<bool>();
  if (const auto it = document.find("hostnames"); it != document.end()) {
    record.HostNames = it->get<std::vector<std::string>>();
  }
  if (const auto it = document.find("stringDictionary"); it != document.end()) {
    record.StringDictionary = DecodeNode<stringDictionary>(*it);
  }
  if (const auto it = document.find("leaves"); it != document.end()) {
    for (const json& node : *it) record.Leaves.push_back(DecodeNode<leaf>(node));
  }
  record.Aggregator = DecodeAggregator(document.at("aggregator"));
  return record;
}

bool ReadFile(const std::string& path, std::string* content, std::string* error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    *error = "open " + path + ": " + std::strerror(errno);
    return false;
  }
  std::ostringstream buffer;
  buffer << file.rdbuf();
  // An empty file is no error at this point; its empty content is refused later by the JSON parse.
  if (file.bad()) {
    *error = "read " + path + ": " + std::strerror(errno);
    return false;
  }
  *content = buffer.str();
  return true;
}

// A host name that an address can carry: something, and nothing that would end or redirect the authority.
void CheckHost(const std::string& host, const std::string& node) {
  if (host.empty()) throw UnusableNode("Cluster node " + node + " has no hostname");
  for (const char c : host) {
    // The cast keeps bytes above 0x7f from counting as negative and so as control characters. It
    // also catches a NUL before strchr, which would match its own terminator. A colon passes,
    // since IPv6 literals contain it.
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f || std::strchr("/?#@\\", c) != nullptr) {
      throw UnusableNode("Cluster node " + node + " has an unusable hostname: " + host);
    }
  }
}

// Takes the full int64 so that an oversized port is seen before any narrowing; 0 and 65535 both
// pass.
void CheckPort(int64_t port, const std::string& node, const std::string& what) {
  if (port < 0 || port > 65535) {
    throw UnusableNode("Cluster node " + node + " has an unusable " + what + ": " + std::to_string(port));
  }
}

// "host:port", with IPv6 literals in brackets so that the port stays separate.
std::string HostPort(const std::string& host, int64_t port) {
  // "::1" with port 6278 becomes "[::1]:6278"; a host that already starts with a bracket is left
  // as it is.
  const bool ipv6 = host.find(':') != std::string::npos && host.front() != '[';
  return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::string NodeName(const char* kind, const std::string& node_id) {
  return node_id.empty() ? std::string(kind) : std::string(kind) + " " + node_id;
}

}  // namespace

ClusterFile getCluster(const std::string& path) {
  ClusterFile result;
  std::string content;
  if (!ReadFile(path, &content, &result.unreadable)) return result;
  json document;
  try {
    document = json::parse(content);
  } catch (const json::exception& error) {
    result.unreadable = error.what();
    return result;
  }
  // The record is filled only when there are no violations, so callers must look at `unreadable`
  // and `violations` before they use it.
  result.violations = ClusterSchemaViolations(document);
  if (result.violations.empty()) result.record = Decode(document);
  return result;
}

util::Url getEndpointURL(const std::string& host_name, int64_t port, const std::vector<std::string>& host_names,
                         size_t* position, const std::string& node) {
  std::string host = host_name;
  if (host.empty()) {
    if (host_names.empty())
      throw UnusableNode("Cluster node " + node + " has no hostname, and the hostnames list is empty");
    // Names are dealt out in turn: with the list a, b, three nodes without a host name get a, b,
    // a. Nodes that have their own name do not advance the position.
    host = host_names[*position % host_names.size()];
    *position = (*position + 1) % host_names.size();
  }
  CheckHost(host, node);
  // The subtraction comes before the check, so ports 0 and 1 are refused as -2 and -1, while 65537
  // passes as 65535.
  CheckPort(port - 2, node, "coordination port (its port minus 2)");
  return util::Url{.scheme = "http", .host = HostPort(host, port - 2)};
}

// The order of the nodes decides which listed host name each one gets, because they share
// `position`; reordering them would change the addresses.
std::vector<util::Url> getEndpoints(const cluster& record) {
  std::vector<util::Url> endpoints;
  size_t position = 0;
  // Without a string dictionary there is simply no endpoint for it.
  if (const auto& dictionary = record.StringDictionary) {
    endpoints.push_back(getEndpointURL(dictionary->HostName, dictionary->Port, record.HostNames, &position,
                                       NodeName("stringDictionary", dictionary->NodeID)));
  }
  for (size_t i = 0; i < record.Leaves.size(); ++i) {
    const leaf& node = record.Leaves[i];
    const std::string name = node.NodeID.empty() ? "leaf #" + std::to_string(i + 1) : NodeName("leaf", node.NodeID);
    endpoints.push_back(getEndpointURL(node.HostName, node.Port, record.HostNames, &position, name));
  }
  endpoints.push_back(getEndpointURL(record.Aggregator.HostName, record.Aggregator.Port, record.HostNames, &position,
                                     NodeName("aggregator", record.Aggregator.NodeID)));
  return endpoints;
}

// Here the port is used as given, without the minus 2 of the endpoints. The scheme is read from
// the settings at the call, so SSLCertAndKeySet must be settled before.
util::Url getBackendURL(const std::string& host, int64_t port) {
  CheckHost(host, "aggregator");
  CheckPort(port, "aggregator", "http-port");
  return util::Url{.scheme = Get().SSLCertAndKeySet ? "https" : "http", .host = HostPort(host, port)};
}

// A dynamic cluster needs this check at the start, because getDynamicBackendURL turns a bad port
// into "nothing" and would hide it.
void CheckHTTPPort(const aggregator& node) { CheckPort(node.HTTPPort, "aggregator", "http-port"); }

}  // namespace config
