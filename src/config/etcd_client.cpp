#include "config/etcd_client.h"

#include <algorithm>
#include <random>

#include "web/http_client.h"

namespace config {
namespace {
constexpr std::chrono::seconds kTimeoutPerEndpoint{1};
}  // namespace

EtcdClient::EtcdClient(std::vector<util::Url> endpoints) : endpoints_(std::move(endpoints)) {
  // Start at a random endpoint so that many servers do not all lean on the first one.
  if (!endpoints_.empty()) pinned_ = std::random_device{}() % endpoints_.size();
}

web::Task<std::optional<EtcdMember>> EtcdClient::Leader(std::chrono::steady_clock::time_point deadline) {
  for (size_t tried = 0; tried < endpoints_.size(); ++tried) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    const size_t index = (pinned_ + tried) % endpoints_.size();
    web::ClientRequest request;
    request.url = endpoints_[index];
    request.url.path = "/v2/members/leader";
    web::ClientResponse response;
    try {
      response = co_await web::HttpClient::Send(std::move(request), std::min(deadline, now + kTimeoutPerEndpoint));
    } catch (const web::TransportError&) {
      continue;
    }
    if (response.status >= 500) continue;  // that member has no leader to name: ask another
    pinned_ = index;
    if (response.status != 200) co_return std::nullopt;
    co_return ParseEtcdMember(response.body);
  }
  co_return std::nullopt;
}

std::shared_ptr<EtcdClient> getClient(std::vector<util::Url> endpoints) {
  return std::make_shared<EtcdClient>(std::move(endpoints));
}

}  // namespace config
