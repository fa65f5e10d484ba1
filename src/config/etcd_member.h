#pragma once
// A member of the coordination service as its version 2 members API describes it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace config {

struct EtcdMember {
  std::string ID;
  std::string Name;
  std::vector<std::string> PeerURLs;
  std::vector<std::string> ClientURLs;
};

// Reads one member object ({"id", "name", "peerURLs", "clientURLs"}); nothing when the body is not one.
std::optional<EtcdMember> ParseEtcdMember(std::string_view body);

}  // namespace config
