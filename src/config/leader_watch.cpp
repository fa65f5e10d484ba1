#include "config/leader_watch.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <exception>
#include <optional>
#include <thread>

#include "config/aggregator_leader.h"

namespace config {
namespace {
constexpr std::chrono::seconds kQueryDeadline{5};
constexpr std::chrono::milliseconds kPause{200};
}  // namespace

web::Task<void> notifyOnLeader(std::shared_ptr<EtcdClient> client, cluster record) {
  web::asio::steady_timer pause(co_await web::asio::this_coro::executor);
  for (;;) {
    std::optional<EtcdMember> leader;
    try {
      leader = co_await client->Leader(std::chrono::steady_clock::now() + kQueryDeadline);
    } catch (const std::exception&) {
      // A failed query is simply asked again.
    }
    FollowLeader(leader, record);
    pause.expires_after(kPause);
    co_await pause.async_wait(web::asio::use_awaitable);
  }
}

void StartLeaderWatch(std::shared_ptr<EtcdClient> client, cluster record) {
  // Never destroyed: the watch runs until the process ends.
  auto* context = new web::asio::io_context(1);
  web::asio::co_spawn(*context, notifyOnLeader(std::move(client), std::move(record)), web::asio::detached);
  std::thread([context] {
    for (;;) {
      try {
        context->run();
        return;
      } catch (const std::exception&) {
        // Keep the watch alive; its loop already absorbs query failures.
      }
    }
  }).detach();
}

}  // namespace config
