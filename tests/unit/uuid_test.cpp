#include "common/uuid.h"

#include <gtest/gtest.h>

#include <mutex>
#include <regex>
#include <set>
#include <thread>
#include <vector>

namespace {

TEST(NewUUIDv4, VersionFourTextForm) {
  static const std::regex kForm("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  for (int i = 0; i < 1000; ++i) {
    std::string uuid = util::NewUUIDv4();
    ASSERT_TRUE(std::regex_match(uuid, kForm)) << uuid;
  }
}

// Many identifiers per thread (past several refills of each thread's random block) and none repeats,
// neither within a thread nor between threads.
TEST(NewUUIDv4, NeverRepeatsWithinOrAcrossThreads) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 3000;
  std::mutex mutex;
  std::set<std::string> seen;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      std::vector<std::string> made;
      for (int i = 0; i < kPerThread; ++i) made.push_back(util::NewUUIDv4());
      std::lock_guard lock(mutex);
      seen.insert(made.begin(), made.end());
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(seen.size(), size_t{kThreads * kPerThread});
}

}  // namespace
