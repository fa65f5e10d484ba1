#pragma once
// The cluster topology file: its record, reading and validation, and the addresses derived from it.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/url.h"

namespace config {

inline constexpr int64_t kDefaultAggregatorHTTPPort = 6278;

struct aggregator {
  std::string NodeID;
  std::string Data;
  int64_t Port = 0;
  std::string HostName;
  int64_t LeafConnTimeout = 0;
  int64_t LeafRecvTimeout = 0;
  int64_t LeafSendTimeout = 0;
  int64_t HTTPPort = kDefaultAggregatorHTTPPort;
};

struct leaf {
  std::string NodeID;
  std::string Path;
  int64_t Port = 0;
  std::string HostName;
};

struct stringDictionary {
  std::string NodeID;
  std::string Path;
  int64_t Port = 0;
  std::string HostName;
};

struct cluster {
  bool Dynamic = false;
  std::vector<std::string> HostNames;
  std::optional<stringDictionary> StringDictionary;
  std::vector<leaf> Leaves;
  aggregator Aggregator;
};

// The outcome of reading a cluster file: the record, or why there is none.
struct ClusterFile {
  std::optional<cluster> record;
  std::string unreadable;               // the file cannot be read or is not JSON
  std::vector<std::string> violations;  // the document breaks the schema
};

// Reads, validates and decodes the file at `path`, with the defaults of absent members.
ClusterFile getCluster(const std::string& path);

// A node's host or port that no address can be made of.
class UnusableNode : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The coordination-service endpoints: the string dictionary, each leaf, the aggregator; each at its
// port minus 2. Throws UnusableNode.
std::vector<util::Url> getEndpoints(const cluster& record);

// One endpoint; a node without a host name takes hostnames[*position] and advances the shared position.
// Throws UnusableNode, naming `node`.
util::Url getEndpointURL(const std::string& host_name, int64_t port, const std::vector<std::string>& host_names,
                         size_t* position, const std::string& node);

// The aggregator's database address on `host`: https when ssl-cert and ssl-private-key are both set.
// Throws UnusableNode.
util::Url getBackendURL(const std::string& host, int64_t port);

// Throws UnusableNode when the aggregator's "http-port" cannot be part of an address.
void CheckHTTPPort(const aggregator& node);

}  // namespace config
