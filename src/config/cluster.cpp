#include "config/cluster.h"

#include "util/log.h"

namespace config {

void HandleCluster(const std::string& path) { util::log::Fatal("Cluster topology is not supported yet: " + path); }

}  // namespace config
