#pragma once
// The leader watch of a dynamic cluster: follows the aggregator node while it leads the coordination service.
#include <memory>

#include "config/cluster_topology.h"
#include "config/etcd_client.h"
#include "web/asio_common.h"

namespace config {

// The watch's body: asks for the leader, follows it when it is the aggregator, sleeps 200 ms; forever.
web::Task<void> notifyOnLeader(std::shared_ptr<EtcdClient> client, cluster record);

// Runs notifyOnLeader on an io_context and thread of its own, for the life of the process, so that a slow
// coordination service never holds up request handling.
void StartLeaderWatch(std::shared_ptr<EtcdClient> client, cluster record);

}  // namespace config
