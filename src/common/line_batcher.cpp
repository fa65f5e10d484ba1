#include "common/line_batcher.h"

#include <utility>

#include "common/core_affinity.h"

namespace util::log {

LineBatcher::LineBatcher(Writer write, size_t max_pending)
    : write_(std::move(write)), max_pending_(max_pending), thread_([this] {
        RunOnUsableCores();  // the first log line, which starts it, may come from an I/O thread
        Run();
      }) {}

LineBatcher::~LineBatcher() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void LineBatcher::Add(std::string_view line) {
  std::unique_lock lock(mutex_);
  batch_written_.wait(lock, [this] { return pending_.size() < max_pending_; });
  const bool was_empty = pending_.empty();
  pending_.append(line);
  ++added_;
  lock.unlock();
  if (was_empty) wake_.notify_one();
}

void LineBatcher::Flush() {
  std::unique_lock lock(mutex_);
  const uint64_t target = added_;
  batch_written_.wait(lock, [&] { return written_ >= target; });
}

void LineBatcher::Run() {
  std::string batch;
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
    if (pending_.empty()) return;  // stopping, and everything is written
    batch.clear();
    batch.swap(pending_);  // the emptied batch's memory serves the next lines
    const uint64_t through = added_;
    lock.unlock();
    write_(batch);
    lock.lock();
    written_ = through;
    batch_written_.notify_all();
  }
}

}  // namespace util::log
