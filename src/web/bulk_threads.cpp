#include "web/bulk_threads.h"

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cstring>
#include <string>

#include "common/log.h"
#include "web/escaped_errors.h"

namespace web {

namespace {

// Idle priority may be refused (a sandbox that forbids the call): the threads then run at normal priority,
// where large bodies cost small answers what they did on the I/O threads, and the server says so once.
void LowerToIdlePriority() {
  static std::atomic<bool> warned{false};
  sched_param none{};
  const int failure = pthread_setschedparam(pthread_self(), SCHED_IDLE, &none);
  if (failure != 0 && !warned.exchange(true))
    util::log::Warning(std::string("large request bodies are handled at normal priority: ") + std::strerror(failure));
}

}  // namespace

BulkThreads::BulkThreads(unsigned count) : context_(static_cast<int>(count)), work_(context_.get_executor()) {
  for (unsigned i = 0; i < count; ++i)
    threads_.emplace_back([this] {
      pthread_setname_np(pthread_self(), "bulk");
      LowerToIdlePriority();
      RunContext(context_);
    });
}

BulkThreads::~BulkThreads() {
  work_.reset();
  context_.stop();
  for (auto& thread : threads_) thread.join();
}

}  // namespace web
