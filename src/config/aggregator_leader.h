#pragma once
// What one answer of the coordination service means for the database address of a dynamic cluster.
#include <optional>
#include <string>
#include <string_view>

#include "common/url.h"
#include "config/cluster_topology.h"
#include "config/etcd_member.h"

namespace config {

// The host of a peer URL such as "http://10.0.0.5:2380", without its port; nothing when it has none.
std::optional<std::string> PeerHost(std::string_view peer_url);

// The aggregator's address for `leader` (the host of its first peer URL, the aggregator's "http-port");
// nothing when the leader has no usable peer URL.
std::optional<util::Url> getDynamicBackendURL(const EtcdMember& leader, const cluster& record);

// When the aggregator node leads at an address other than BackendURL's, logs the change and swaps
// BackendURL; true when it did.
bool FollowLeader(const std::optional<EtcdMember>& leader, const cluster& record);

}  // namespace config
