/*
 * Reads the affinity mask once, then pins the calling thread to one core or spreads it over the
 * remembered set. That memory is what lets a pinned thread spread out again, since its own mask by
 * then names a single core.
 */
#include "common/core_affinity.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>

#include "common/log.h"

namespace util {

namespace {

// 0, or the error number of the refusal.
int SetCores(const std::vector<int>& cores) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int core : cores) CPU_SET(core, &set);
  return pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

}  // namespace

const std::vector<int>& UsableCores() {
  static const std::vector<int> cores = [] {
    std::vector<int> found;
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return found;
    for (int core = 0; core < CPU_SETSIZE; ++core)
      if (CPU_ISSET(core, &allowed)) found.push_back(core);
    return found;
  }();
  return cores;
}

bool GivenCoresOfItsOwn() {
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  // Allowed 4 of 16 online cores gives true; all 16, or a failed read, gives false.
  return !UsableCores().empty() && online > 0 && UsableCores().size() < static_cast<size_t>(online);
}

void KeepOnCore(int core) {
  static std::atomic<bool> warned{false};
  const int failure = SetCores({core});
  // The atomic exchange lets a single thread log, even when several fail together.
  if (failure != 0 && !warned.exchange(true))
    log::Warning(std::string("I/O threads are not kept on cores of their own: ") + std::strerror(failure));
}

void RunOnUsableCores() {
  if (!UsableCores().empty()) SetCores(UsableCores());
}

}  // namespace util
