#pragma once
// One budget for the request bodies that the whole process holds in memory at once, so that many large
// bodies together cannot grow the process past it. A request takes its share through a BodyLease before the
// bytes arrive; when the budget is spent it waits a little for others to give theirs back, then is refused.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "web/asio_common.h"

namespace web {

// A quarter of the machine's memory.
uint64_t DefaultBodyBudget();

class BodyBudget {
 public:
  // The process's budget; its bound is set at start (SetLimit).
  static BodyBudget& Process();

  void SetLimit(uint64_t bytes) { limit_.store(bytes, std::memory_order_relaxed); }
  uint64_t Limit() const { return limit_.load(std::memory_order_relaxed); }
  uint64_t Held() const { return held_.load(std::memory_order_relaxed); }
  // From now on what the process holds besides bodies takes its part of the limit too: its resident memory
  // beyond what it holds now, beyond the bodies and beyond 64 MiB. Thousands of connections hold memory of
  // their own, and bodies then get only what is left, so that together they never grow the process much past
  // the limit.
  void CountResidentMemoryFromNow();

  // Takes `bytes` when they fit beside what others hold.
  bool TryTake(uint64_t bytes);
  void Give(uint64_t bytes) { held_.fetch_sub(bytes, std::memory_order_relaxed); }

 private:
  // The resident memory that is not bodies' (zero unless counted).
  uint64_t OtherMemory(uint64_t held) const;

  std::atomic<uint64_t> limit_{DefaultBodyBudget()};
  std::atomic<uint64_t> held_{0};
  std::atomic<uint64_t> resident_at_start_{0};  // zero: not counted
};

// The share of the budget that one request's body holds; given back when the lease ends, and the memory of a
// large body handed back to the system soon after.
class BulkThreads;

class BodyLease {
 public:
  explicit BodyLease(BodyBudget& budget = BodyBudget::Process()) : budget_(budget) {}
  ~BodyLease() { End(); }
  BodyLease(const BodyLease&) = delete;
  BodyLease& operator=(const BodyLease&) = delete;

  // Makes room in `body` for `more` bytes beyond its size, and charges its new capacity to the budget (grown
  // by doubling, never past `bound` unless the bytes need it). Throws HttpError(503) when the budget cannot
  // hold it within a short wait. With `bulk`, the body moves to its new room on those threads.
  Task<> MakeRoom(std::string& body, uint64_t more, uint64_t bound, BulkThreads* bulk = nullptr);

  uint64_t Held() const { return held_; }

  // The body that this lease pays for: it goes when the lease ends, which must be before `body` does.
  void Covers(std::string& body) { body_ = &body; }
  // Ends the lease now: the body it covers goes, and its share with it. A large body is freed away from the
  // calling thread (releasing a gigabyte takes the kernel about half a second), its share given back after.
  void End();

 private:
  Task<> GrowTo(uint64_t bytes);

  BodyBudget& budget_;
  uint64_t held_ = 0;
  std::string* body_ = nullptr;
};

}  // namespace web
