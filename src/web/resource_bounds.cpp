/*
 * Keeps a process-wide count of descriptors against a cap, and turns timeouts into deadlines where
 * zero or less means no limit. TakeDescriptorPlace raises the count before a descriptor is opened;
 * at the cap it first asks the callback given to SetDescriptorCap to close a connection. The
 * counters are relaxed atomics because they carry only numbers, while the callback needs the
 * mutex.
 */
#include "web/resource_bounds.h"

#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>
#include <limits>
#include <mutex>

namespace web {
namespace {
std::atomic<size_t> open_descriptors{0};
std::atomic<size_t> descriptor_cap{std::numeric_limits<size_t>::max()};
std::mutex room_mutex;
RoomMaker room_maker;  // under room_mutex

// The callback is copied under the lock and run after its release, so it may take its time or call
// SetDescriptorCap without deadlocking on room_mutex.
std::optional<std::weak_ptr<const void>> MakeRoom() {
  RoomMaker make_room;
  {
    std::lock_guard lock(room_mutex);
    make_room = room_maker;
  }
  if (!make_room) return std::nullopt;
  return make_room();
}
}  // namespace

size_t OpenDescriptors() { return open_descriptors.load(std::memory_order_relaxed); }
void CountDescriptorOpened() { open_descriptors.fetch_add(1, std::memory_order_relaxed); }
void CountDescriptorClosed() { open_descriptors.fetch_sub(1, std::memory_order_relaxed); }

size_t ProcessDescriptors() {
  DIR* listing = ::opendir("/proc/self/fd");
  if (listing == nullptr) return 0;
  size_t count = 0;
  while (const dirent* entry = ::readdir(listing))
    if (entry->d_name[0] != '.') ++count;
  ::closedir(listing);
  return count > 0 ? count - 1 : 0;  // less the listing's own
}

void SetDescriptorCap(size_t cap, RoomMaker make_room) {
  std::lock_guard lock(room_mutex);
  descriptor_cap = cap;
  room_maker = std::move(make_room);
}

// More than a query: at the cap it has a connection closed. It reserves nothing for the caller.
bool DescriptorRoom() {
  return OpenDescriptors() < descriptor_cap.load(std::memory_order_relaxed) || MakeRoom().has_value();
}

DescriptorPlace TakeDescriptorPlace() {
  const size_t cap = descriptor_cap.load(std::memory_order_relaxed);
  size_t open = OpenDescriptors();
  while (open < cap) {
    // A failed exchange reloads `open`, so the loop tests the cap again and two callers cannot
    // both take the last place.
    if (open_descriptors.compare_exchange_weak(open, open + 1, std::memory_order_relaxed)) return {.taken = true};
  }
  auto closing = MakeRoom();
  if (!closing) return {};
  CountDescriptorOpened();  // above the cap in the count until the closing connection is gone, not in fact
  return {.taken = true, .closing = std::move(*closing)};
}

std::chrono::nanoseconds HeadReadTimeout(std::chrono::nanoseconds head_timeout, std::chrono::nanoseconds timeout) {
  if (timeout.count() <= 0) return head_timeout;
  if (head_timeout.count() <= 0) return timeout;
  return std::min(head_timeout, timeout);
}

std::chrono::steady_clock::time_point DeadlineAfter(std::chrono::nanoseconds timeout,
                                                    std::chrono::steady_clock::time_point from) {
  if (timeout.count() <= 0) return std::chrono::steady_clock::time_point::max();
  return from + timeout;
}

std::chrono::steady_clock::time_point WaitDeadline(std::chrono::nanoseconds wait,
                                                   std::chrono::steady_clock::time_point end) {
  if (wait.count() <= 0) return end;
  return std::min(end, std::chrono::steady_clock::now() + wait);
}

size_t DefaultMaxConnections() {
  constexpr size_t kLeastReserve = 128;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1 << 20;
  const auto descriptors = static_cast<size_t>(limit.rlim_cur);
  // A limit of 1024 gives a reserve of 256 and a result of 768; with 140 the reserve of 128 leaves
  // too little, so the floor of 16 applies.
  const size_t reserve = std::max(kLeastReserve, descriptors / 4);
  return descriptors > reserve + 16 ? descriptors - reserve : 16;
}

}  // namespace web
