#include "config/cluster.h"

#include <cstdlib>

#include "config/cluster_topology.h"
#include "config/settings.h"
#include "util/log.h"

namespace config {
namespace {

void handleDynamicCluster(const cluster& record) {
  util::log::Fatal("A dynamic cluster is not supported yet");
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
