#pragma once
// A client of the coordination service's version 2 members API, over the shared outgoing HTTP client.
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "common/url.h"
#include "config/etcd_member.h"
#include "web/asio_common.h"

namespace config {

class EtcdClient {
 public:
  explicit EtcdClient(std::vector<util::Url> endpoints);

  // The current leader, or nothing when no endpoint names one before `deadline`. Each endpoint gets at
  // most one second; one that fails hands over to the next.
  web::Task<std::optional<EtcdMember>> Leader(std::chrono::steady_clock::time_point deadline);

 private:
  std::vector<util::Url> endpoints_;
  size_t pinned_ = 0;  // the endpoint that answered last is asked first
};

// The client over `endpoints` (from getEndpoints, which has already refused unusable ones).
std::shared_ptr<EtcdClient> getClient(std::vector<util::Url> endpoints);

}  // namespace config
