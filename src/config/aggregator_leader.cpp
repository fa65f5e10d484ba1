#include "config/aggregator_leader.h"

#include <algorithm>
#include <cctype>

#include "config/settings.h"
#include "util/log.h"

namespace config {

std::optional<std::string> PeerHost(std::string_view peer_url) {
  const size_t scheme_end = peer_url.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return std::nullopt;
  std::string_view authority = peer_url.substr(scheme_end + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);

  std::string_view host = authority;
  std::string_view port;
  if (authority.starts_with('[')) {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    const std::string_view rest = authority.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return std::nullopt;
    if (!rest.empty()) port = rest.substr(1);
  } else if (const size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  const bool port_digits = std::all_of(port.begin(), port.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
  if (host.empty() || !port_digits) return std::nullopt;
  return std::string(host);
}

std::optional<util::Url> getDynamicBackendURL(const EtcdMember& leader, const cluster& record) {
  if (leader.PeerURLs.empty()) return std::nullopt;
  const std::optional<std::string> host = PeerHost(leader.PeerURLs.front());
  if (!host) return std::nullopt;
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
  const std::string text = AddressText(*address);
  if (text == AddressText(*Get().BackendURL.Load())) return false;
  util::log::Info("Aggregator is changed to " + leader->Name + " at " + text);
  Mutable().BackendURL.Store(*address);
  return true;
}

}  // namespace config
