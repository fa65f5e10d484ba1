#pragma once
// Gathers whole lines from many threads and writes them in batches on a thread of its own.
//
// The access log gets a line for every request. Written one by one from the I/O threads, each line was a write
// to the same file, and the kernel serializes writes to one file on its position lock: under load the I/O
// threads queued there, and answers waited for a log line to be written. Here a line is copied under a short
// lock, and the batches go out one write each. When the file falls behind by `max_pending` bytes, adding waits
// for it, as a direct write would.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace util::log {

class LineBatcher {
 public:
  using Writer = std::function<void(std::string_view batch)>;

  // `write` gets each batch (whole lines, in the order they were added) on the batcher's thread.
  explicit LineBatcher(Writer write, size_t max_pending = size_t{1} << 20);
  // Writes what is still pending, then ends the thread.
  ~LineBatcher();
  LineBatcher(const LineBatcher&) = delete;
  LineBatcher& operator=(const LineBatcher&) = delete;

  void Add(std::string_view line);
  // Returns once every line added before the call has been written.
  void Flush();

 private:
  void Run();

  Writer write_;
  const size_t max_pending_;
  std::mutex mutex_;
  std::condition_variable wake_;  // lines to write, or the end
  std::condition_variable batch_written_;
  std::string pending_;
  uint64_t added_ = 0;    // lines added so far
  uint64_t written_ = 0;  // lines written so far
  bool stopping_ = false;
  std::thread thread_;  // last: it starts once the rest is in place
};

}  // namespace util::log
