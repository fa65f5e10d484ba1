#pragma once
// The cluster topology file and database server discovery.
#include <string>

namespace config {

// Reads and validates the cluster file at `path`; for a static cluster replaces BackendURL with the
// aggregator's address, for a dynamic one starts the leader watch; sets DataDir to the aggregator's "data".
// Fatal on failure.
void HandleCluster(const std::string& path);

}  // namespace config
