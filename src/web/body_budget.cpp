#include "web/body_budget.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>

#include "common/core_affinity.h"
#include "web/bulk_threads.h"
#include "web/context.h"

namespace web {
namespace {

// How long a request waits for others to give back their share before it is refused.
constexpr auto kBudgetWait = std::chrono::seconds(3);
constexpr auto kBudgetPoll = std::chrono::milliseconds(10);
// A body at least this large is freed away from the I/O thread.
constexpr uint64_t kFreedAway = uint64_t{16} << 20;
// The process's resident size is read again at most this often.
constexpr auto kResidentReadPause = std::chrono::milliseconds(10);
// Resident memory besides bodies up to this much leaves the body budget whole.
constexpr uint64_t kOtherMemoryAllowed = uint64_t{64} << 20;
// A body at least this large moves to a larger room in slices of this size, the thread serving others between.
constexpr uint64_t kMovedInSlices = uint64_t{16} << 20;
constexpr size_t kCopySlice = size_t{1} << 20;
// A freed body's pages go back this much at a time before the body is freed.
constexpr size_t kReleaseSlice = size_t{2} << 20;

// Hands the pages of `bytes` back to the system a slice at a time. Releasing a gigabyte at once holds the
// process's address-space lock for tens of milliseconds, and every thread that maps a block meanwhile (a
// growing body, a large buffer) waits for it; page by page, each slice holds it only briefly and in shared mode.
// The string is about to be freed: what it held is never read again.
void ReleasePagesInSlices(std::string& bytes) {
  const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<uintptr_t>(bytes.data());
  uintptr_t from = (start + page - 1) / page * page;
  const uintptr_t end = (start + bytes.capacity()) / page * page;
  for (; from < end; from += std::min<uintptr_t>(kReleaseSlice, end - from))
    ::madvise(reinterpret_cast<void*>(from), std::min<uintptr_t>(kReleaseSlice, end - from), MADV_DONTNEED);
}

// Hands the memory of large bodies back to the system on a thread of its own. Releasing the pages of a body of a
// gigabyte keeps the kernel busy for half a second: an I/O thread that did it would keep all its connections
// waiting meanwhile. A body's share of the budget goes back once the body is freed.
//
// Its pages go back before it is freed, so that the allocator keeps none of them resident. Smaller blocks stay
// with the allocator, which hands their pages back in its own time.
class Reclaimer {
 public:
  static Reclaimer& Process() {
    static Reclaimer* reclaimer = new Reclaimer;  // its thread runs until the process ends
    return *reclaimer;
  }

  void Free(std::string body, BodyBudget& budget, uint64_t share) {
    {
      std::lock_guard lock(mutex_);
      bodies_.push_back({std::move(body), &budget, share});
    }
    wake_.notify_one();
  }

 private:
  struct Body {
    std::string bytes;
    BodyBudget* budget;
    uint64_t share;
  };

  Reclaimer() {
    std::thread([this] {
      util::RunOnUsableCores();  // the first large body's end, which starts it, may come on an I/O thread
      Run();
    }).detach();
  }

  [[noreturn]] void Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return !bodies_.empty(); });
      std::vector<Body> bodies = std::move(bodies_);
      bodies_.clear();
      lock.unlock();
      for (Body& body : bodies) {
        ReleasePagesInSlices(body.bytes);
        std::string().swap(body.bytes);
        body.budget->Give(body.share);
      }
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Body> bodies_;
};

// The process's resident memory, from the kernel's page counts; zero when they cannot be read.
uint64_t ResidentBytes() {
  static const int statm = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);  // read again at each pread
  char text[128];
  const ssize_t got = statm < 0 ? -1 : ::pread(statm, text, sizeof text - 1, 0);
  if (got <= 0) return 0;
  text[got] = '\0';
  unsigned long long size = 0, resident = 0;
  if (std::sscanf(text, "%llu %llu", &size, &resident) != 2) return 0;
  return resident * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
}

// The resident memory as read at most kResidentReadPause ago: a body's growth asks for it, and reading the
// kernel's page counts on every small body would cost more than the body.
uint64_t RecentResidentBytes() {
  static std::atomic<int64_t> read_at{0};  // zero: never read
  static std::atomic<uint64_t> resident{0};
  const int64_t now = std::chrono::steady_clock::now().time_since_epoch().count();
  const int64_t pause = std::chrono::duration_cast<std::chrono::steady_clock::duration>(kResidentReadPause).count();
  const int64_t last = read_at.load(std::memory_order_relaxed);
  if (last == 0 || now - last >= pause) {
    resident.store(ResidentBytes(), std::memory_order_relaxed);
    read_at.store(now, std::memory_order_relaxed);
  }
  return resident.load(std::memory_order_relaxed);
}

}  // namespace

uint64_t DefaultBodyBudget() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return uint64_t{1} << 30;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size) / 4;
}

BodyBudget& BodyBudget::Process() {
  static BodyBudget budget;
  return budget;
}

void BodyBudget::CountResidentMemoryFromNow() {
  resident_at_start_.store(std::max<uint64_t>(ResidentBytes(), 1), std::memory_order_relaxed);
}

uint64_t BodyBudget::OtherMemory(uint64_t held) const {
  const uint64_t start = resident_at_start_.load(std::memory_order_relaxed);
  if (start == 0) return 0;
  // A body's share is taken before its bytes arrive: while they have not, the estimate is low, never high.
  // What a running server holds anyway (caches, each thread's allocator) comes free, so that a small budget
  // does not go to it.
  const uint64_t ignored = start + held + kOtherMemoryAllowed;
  const uint64_t resident = RecentResidentBytes();
  return resident > ignored ? resident - ignored : 0;
}

bool BodyBudget::TryTake(uint64_t bytes) {
  const uint64_t limit = Limit();
  uint64_t held = held_.load(std::memory_order_relaxed);
  const uint64_t others = std::min(OtherMemory(held), limit);
  do {
    if (bytes > limit - others || held > limit - others - bytes) return false;
  } while (!held_.compare_exchange_weak(held, held + bytes, std::memory_order_relaxed));
  return true;
}

void BodyLease::End() {
  std::string body;
  if (body_ != nullptr) body.swap(*body_);
  body_ = nullptr;
  const uint64_t share = std::exchange(held_, 0);
  if (body.capacity() >= kFreedAway) {
    Reclaimer::Process().Free(std::move(body), budget_, share);
    return;
  }
  budget_.Give(share);
}

Task<> BodyLease::GrowTo(uint64_t bytes) {
  if (bytes <= held_) co_return;
  const uint64_t more = bytes - held_;
  if (more > budget_.Limit()) throw HttpError(503, "Service Unavailable");
  std::optional<asio::steady_timer> timer;
  const auto give_up = std::chrono::steady_clock::now() + kBudgetWait;
  while (!budget_.TryTake(more)) {
    if (std::chrono::steady_clock::now() >= give_up) throw HttpError(503, "Service Unavailable");
    if (!timer) timer.emplace(co_await asio::this_coro::executor);
    timer->expires_after(kBudgetPoll);
    boost::system::error_code ignored;
    co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
  held_ = bytes;
}

Task<> BodyLease::MakeRoom(std::string& body, uint64_t more, uint64_t bound, BulkThreads* bulk) {
  const uint64_t needed = body.size() + more;
  if (needed <= body.capacity()) co_return;
  const uint64_t doubled = std::max<uint64_t>(needed, uint64_t{2} * body.capacity());
  const uint64_t capacity = std::max(needed, std::min(doubled, bound));
  if (body.size() < kMovedInSlices) {
    co_await GrowTo(capacity);
    if (bulk) {
      co_await bulk->Run([&] { body.reserve(capacity); });
    } else {
      body.reserve(capacity);
    }
    co_return;
  }
  // A large body moves to its larger room a slice at a time, so that the thread's other connections are served
  // meanwhile (copying half a gigabyte at once kept them waiting 60 ms), and its old room is freed away from
  // the thread. The budget pays for both rooms until the old one is gone.
  const uint64_t old_share = held_;
  co_await GrowTo(old_share + capacity);
  std::string larger;
  larger.reserve(capacity);
  const auto executor = co_await asio::this_coro::executor;
  for (size_t at = 0; at < body.size(); at += kCopySlice) {
    if (bulk) {
      co_await bulk->Run([&] { larger.append(body, at, kCopySlice); });
    } else {
      larger.append(body, at, kCopySlice);
      if (at + kCopySlice < body.size()) co_await asio::post(executor, asio::use_awaitable);
    }
  }
  body.swap(larger);
  held_ -= old_share;
  Reclaimer::Process().Free(std::move(larger), budget_, old_share);
}

}  // namespace web
