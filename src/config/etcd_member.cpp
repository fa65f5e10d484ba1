/*
 * Turns the JSON text of one member object into an EtcdMember, treating malformed text, a
 * non-object and a wrongly typed field alike as no result.
 */
#include "config/etcd_member.h"

#include <nlohmann/json.hpp>

namespace config {

std::optional<EtcdMember> ParseEtcdMember(std::string_view body) {
  const nlohmann::json document = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!document.is_object()) return std::nullopt;
  try {
    EtcdMember member;
    // An absent key gives the default; null or a number throws.
    member.ID = document.value("id", "");
    member.Name = document.value("name", "");
    member.PeerURLs = document.value("peerURLs", std::vector<std::string>{});
    member.ClientURLs = document.value("clientURLs", std::vector<std::string>{});
    return member;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;  // a member of the wrong type
  }
}

}  // namespace config
