#include "config/leader_watch.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include "config/aggregator_leader.h"

namespace config {
namespace {

constexpr std::chrono::seconds kQueryDeadline{5};
constexpr std::chrono::milliseconds kPause{200};

// The watch's own loop and thread. Never destroyed: the watch runs until the process ends.
struct Watch {
  web::asio::io_context context{1};
  std::thread thread;
};
Watch* running_watch = nullptr;

// At exit the watch must stop before the statics it uses (the outgoing connection pool, the settings) die.
void StopWatch() {
  running_watch->context.stop();
  if (running_watch->thread.joinable() && running_watch->thread.get_id() != std::this_thread::get_id()) {
    running_watch->thread.join();
  }
}

// Registered once the first query has run, so that it runs before the destructors of the statics that the
// query brought to life.
void StopWatchAtExit() {
  static std::once_flag registered;
  std::call_once(registered, [] {
    if (running_watch != nullptr) std::atexit(StopWatch);
  });
}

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
    StopWatchAtExit();
    FollowLeader(leader, record);
    pause.expires_after(kPause);
    co_await pause.async_wait(web::asio::use_awaitable);
  }
}

void StartLeaderWatch(std::shared_ptr<EtcdClient> client, cluster record) {
  running_watch = new Watch;
  web::asio::co_spawn(running_watch->context, notifyOnLeader(std::move(client), std::move(record)),
                      web::asio::detached);
  running_watch->thread = std::thread([context = &running_watch->context] {
    for (;;) {
      try {
        context->run();
        return;
      } catch (const std::exception&) {
        // Keep the watch alive; its loop already absorbs query failures.
      }
    }
  });
}

}  // namespace config
