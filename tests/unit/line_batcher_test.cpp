/*
 * Checks a batcher that takes lines from several threads and hands them, joined, to a write
 * function on its own thread. Two tests hold the first write open, so that lines pile up behind it
 * in a known state, and compare what is written after the release. The third relies on destruction
 * alone to write the rest.
 */
#include "common/line_batcher.h"

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace util::log {
namespace {

// A file that records each write, and that can hold its first write until the test lets it go.
class HeldFile {
 public:
  // The first call reports that it has begun and then blocks until Release. It waits before it
  // takes the mutex, so Writes can still be called meanwhile.
  void Write(std::string_view batch) {
    if (first_) {
      first_ = false;
      entered_.set_value();
      release_.get_future().wait();
    }
    std::lock_guard lock(mutex_);
    writes_.emplace_back(batch);
  }
  // Good for one call per file, as is Release: a promise gives out its future once and takes one
  // value.
  void WaitUntilTheFirstWriteHolds() { entered_.get_future().wait(); }
  void Release() { release_.set_value(); }
  std::vector<std::string> Writes() {
    std::lock_guard lock(mutex_);
    return writes_;
  }

 private:
  bool first_ = true;  // the batcher's thread alone reads and sets it
  std::promise<void> entered_;
  std::promise<void> release_;
  std::mutex mutex_;
  std::vector<std::string> writes_;
};

TEST(LineBatcher, LinesAddedWhileABatchIsWrittenGoOutTogetherInTheirOrder) {
  HeldFile file;
  LineBatcher batcher([&](std::string_view batch) { file.Write(batch); });
  batcher.Add("first\n");
  // Makes sure "first" has left as a batch of its own; without this wait, later lines could join
  // it and the two expected writes would not be certain.
  file.WaitUntilTheFirstWriteHolds();
  std::string expected;
  for (int i = 0; i < 100; ++i) {
    const std::string line = "line " + std::to_string(i) + "\n";
    batcher.Add(line);
    expected += line;
  }
  file.Release();
  batcher.Flush();
  EXPECT_EQ(file.Writes(), (std::vector<std::string>{"first\n", expected}));
}

TEST(LineBatcher, AddingWaitsWhileTooMuchIsPendingAndNothingIsLost) {
  HeldFile file;
  LineBatcher batcher([&](std::string_view batch) { file.Write(batch); }, /*max_pending=*/64);
  batcher.Add("first\n");
  file.WaitUntilTheFirstWriteHolds();
  // Runs on another thread because Add blocks at the bound of 64 bytes; on this thread, Release
  // would not be reached.
  auto adder = std::async(std::launch::async, [&] {
    for (int i = 0; i < 20; ++i) batcher.Add("123456789\n");  // 200 bytes: more than may wait
  });
  EXPECT_EQ(adder.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  file.Release();
  adder.get();
  batcher.Flush();
  std::string all;
  for (const auto& write : file.Writes()) all += write;
  std::string expected = "first\n";
  for (int i = 0; i < 20; ++i) expected += "123456789\n";
  EXPECT_EQ(all, expected);
}

TEST(LineBatcher, LinesFromManyThreadsArriveWholeAndThePendingOnesAreWrittenAtTheEnd) {
  // Outlives the batcher, whose destructor still writes to it. It is read after that, so it needs
  // no lock.
  std::string all;
  {
    LineBatcher batcher([&](std::string_view batch) { all += batch; });  // the batcher's thread alone
    std::vector<std::thread> adders;
    for (int t = 0; t < 8; ++t)
      adders.emplace_back([&, t] {
        for (int i = 0; i < 500; ++i) batcher.Add(std::to_string(t) + ":" + std::to_string(i) + "\n");
      });
    for (auto& adder : adders) adder.join();
  }  // no Flush: destruction writes what is pending
  // The number expected next from each thread: "3:17" is right if next[3] is 17, and then makes it
  // 18.
  std::vector<int> next(8, 0);
  size_t lines = 0;
  for (size_t from = 0; from < all.size(); ++lines) {
    const size_t end = all.find('\n', from);
    ASSERT_NE(end, std::string::npos);
    const std::string line = all.substr(from, end - from);
    const int thread = std::stoi(line.substr(0, line.find(':')));
    EXPECT_EQ(std::stoi(line.substr(line.find(':') + 1)), next[thread]++) << line;  // each thread's in order
    from = end + 1;
  }
  EXPECT_EQ(lines, 8u * 500u);
}

}  // namespace
}  // namespace util::log
