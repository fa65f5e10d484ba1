#include "config/cluster.h"

#include <cstdlib>

#include "common/log.h"
#include "config/cluster_topology.h"
#include "config/leader_watch.h"
#include "config/settings.h"
#include "web/http_client.h"

namespace config {
namespace {

// BackendURL keeps its start-up value until the watch first finds the aggregator leading.
void handleDynamicCluster(const cluster& record) {
  CheckHTTPPort(record.Aggregator);
  StartLeaderWatch(getClient(getEndpoints(record)), record);
}

// Ends the start when the file cannot be used; nothing of a broken file is used.
cluster ReadClusterOrExit(const std::string& path) {
  ClusterFile file = getCluster(path);
  if (!file.unreadable.empty()) util::log::Fatal(file.unreadable);
  if (!file.violations.empty()) {
    util::log::Warning("The document is not valid. see errors :\n");
    for (const std::string& violation : file.violations) util::log::Info("- " + violation + "\n");
    std::exit(1);
  }
  return std::move(*file.record);
}

}  // namespace

void HandleCluster(const std::string& path) {
  const cluster record = ReadClusterOrExit(path);
  Mutable().DataDir = record.Aggregator.Data;
  // Every address of the cluster has the same scheme, so the outgoing TLS choice is made once, here.
  if (Get().SSLCertAndKeySet) {
    Mutable().CertVerification = Get().EnableCertVerification;
    web::HttpClient::VerifyCertificates(Get().CertVerification);
  }
  try {
    if (record.Dynamic) {
      handleDynamicCluster(record);
    } else {
      Mutable().BackendURL.Store(getBackendURL(record.Aggregator.HostName, record.Aggregator.HTTPPort));
    }
  } catch (const UnusableNode& error) {
    util::log::Fatal(error.what());
  }
}

}  // namespace config
