/*
 * Turns the coordination service's answer into a possible swap of BackendURL: the leader's first
 * peer URL gives the host, the topology record gives the port, and an answer that yields no usable
 * address leaves BackendURL as it was.
 */
#include "config/aggregator_leader.h"

#include "common/log.h"
#include "config/settings.h"

namespace config {

std::optional<std::string> PeerHost(std::string_view peer_url) {
  std::string error;
  const std::optional<util::Url> url = util::Url::Parse(peer_url, &error);
  if (!url) return std::nullopt;
  std::string host = url->Hostname();
  if (host.empty()) return std::nullopt;
  return host;
}

std::optional<util::Url> getDynamicBackendURL(const EtcdMember& leader, const cluster& record) {
  if (leader.PeerURLs.empty()) return std::nullopt;
  const std::optional<std::string> host = PeerHost(leader.PeerURLs.front());
  if (!host) return std::nullopt;
  // getBackendURL throws for a host or port that fits no address; here that becomes "nothing", so
  // a bad answer never reaches FollowLeader as an exception.
  try {
    return getBackendURL(*host, record.Aggregator.HTTPPort);
  } catch (const UnusableNode&) {
    return std::nullopt;
  }
}

bool FollowLeader(const std::optional<EtcdMember>& leader, const cluster& record) {
  if (!leader || leader->Name != record.Aggregator.NodeID) return false;
  const std::optional<util::Url> address = getDynamicBackendURL(*leader, record);
  if (!address) return false;
  const std::string text = address->String();
  // Repeated answers with the same address stop here, without a log line or a store.
  if (text == Get().BackendURL.Load()->String()) return false;
  util::log::Info("Aggregator is changed to " + leader->Name + " at " + text);
  Mutable().BackendURL.Store(*address);
  return true;
}

}  // namespace config
