#pragma once
// How many streams the peer of one HTTP/2 connection may reset: a burst, then a steady rate (a token bucket).
// A client that opens streams only to reset them at once makes the server start work for nothing, as fast
// as it can send; beyond this budget its connection ends.
#include <algorithm>
#include <chrono>
#include <cstdint>

namespace web {

class H2ResetBudget {
 public:
  static constexpr uint64_t kBurst = 1000;    // resets at once
  static constexpr uint64_t kPerSecond = 33;  // resets a second after the burst

  // Takes one reset at `now`; false when none is left.
  bool Take(std::chrono::steady_clock::time_point now) {
    std::chrono::duration<double> elapsed = now - refilled_;
    refilled_ = now;
    tokens_ = std::min<double>(kBurst, tokens_ + elapsed.count() * kPerSecond);
    if (tokens_ < 1) return false;
    tokens_ -= 1;
    return true;
  }

 private:
  double tokens_ = static_cast<double>(kBurst);
  std::chrono::steady_clock::time_point refilled_ = std::chrono::steady_clock::now();
};

}  // namespace web
