#include "web/resource_bounds.h"

#include <sys/resource.h>

#include <algorithm>

namespace web {

std::chrono::nanoseconds HeadReadTimeout(std::chrono::nanoseconds head_timeout, std::chrono::nanoseconds timeout) {
  if (timeout.count() <= 0) return head_timeout;
  if (head_timeout.count() <= 0) return timeout;
  return std::min(head_timeout, timeout);
}

std::chrono::nanoseconds RemainingTimeout(std::chrono::nanoseconds timeout, std::chrono::nanoseconds elapsed) {
  if (timeout.count() <= 0) return timeout;
  return std::max(timeout - elapsed, std::chrono::nanoseconds(1));
}

size_t DefaultMaxConnections() {
  constexpr size_t kLeastReserve = 128;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1 << 20;
  const auto descriptors = static_cast<size_t>(limit.rlim_cur);
  const size_t reserve = std::max(kLeastReserve, descriptors / 4);
  return descriptors > reserve + 16 ? descriptors - reserve : 16;
}

}  // namespace web
