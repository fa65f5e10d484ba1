#include "common/log.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "common/line_batcher.h"
#include "common/log_output.h"
#include "common/logfmt.h"
#include "common/rfc3339.h"

namespace util::log {
namespace {

struct Outputs {
  // Exclusive for everything but access lines bound for their file alone, which share it: they only check where
  // they go, and their batches go out in appending writes; the lock keeps the descriptor open meanwhile.
  std::shared_mutex mutex;
  bool files_in_use = false;  // false: lines go to standard error
  bool echo_to_stdout = false;
  int all_fd = -1;  // -1 once closed
  int access_fd = -1;
};

Outputs& State() {
  static Outputs* outputs = new Outputs;  // never destroyed: threads may still log during exit
  return *outputs;
}

void WriteWhole(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
}

// Writes one line to standard output (when echoing) and then to the file, or to `early_fd` before the
// files exist. The caller holds the lock.
void WriteLineLocked(Outputs& outputs, int early_fd, int file_fd, std::string_view line) {
  if (!outputs.files_in_use) {
    WriteWhole(early_fd, line);
    return;
  }
  if (outputs.echo_to_stdout) WriteWhole(STDOUT_FILENO, line);
  if (file_fd >= 0) WriteWhole(file_fd, line);
}

// Access lines bound for their file alone, written in batches (line_batcher.h). Made at the first such line;
// never destroyed, as the outputs.
LineBatcher& AccessBatches() {
  static LineBatcher* batches = new LineBatcher([](std::string_view batch) {
    Outputs& outputs = State();
    std::shared_lock shared(outputs.mutex);  // keeps the descriptor open meanwhile
    if (outputs.access_fd >= 0) WriteWhole(outputs.access_fd, batch);
  });
  return *batches;
}

}  // namespace

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::Panic: return "panic";
    case Level::Fatal: return "fatal";
    case Level::Error: return "error";
    case Level::Warning: return "warning";
    case Level::Info: return "info";
    case Level::Debug: return "debug";
    case Level::Trace: return "trace";
  }
  return "unknown";
}

void Write(Level level, std::string_view message) {
  if (level > Level::Info) return;
  std::string line =
      logfmt::FormatLine(FormatRFC3339Local(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now())),
                         LevelName(level), message);
  Outputs& outputs = State();
  std::lock_guard lock(outputs.mutex);
  WriteLineLocked(outputs, STDERR_FILENO, outputs.all_fd, line);
}

void Fatal(std::string_view message) {
  Write(Level::Fatal, message);
  FlushAccess();
  std::fflush(nullptr);
  std::_Exit(1);  // at once, without running other threads' or static clean-up
}

void WriteAccess(std::string_view line) {
  Outputs& outputs = State();
  bool batched = false;
  {
    std::shared_lock shared(outputs.mutex);
    if (outputs.files_in_use && !outputs.echo_to_stdout) {
      if (outputs.access_fd < 0) return;
      batched = true;
    }
  }
  // Added outside the lock: adding may wait for the batches' thread, which takes the lock to write.
  if (batched) return AccessBatches().Add(line);
  std::lock_guard lock(outputs.mutex);
  WriteLineLocked(outputs, STDOUT_FILENO, outputs.access_fd, line);
}

void FlushAccess() {
  if (State().files_in_use) AccessBatches().Flush();
}

void UseFiles(int all_fd, int access_fd, bool echo_to_stdout) {
  FlushAccess();  // pending lines belong to the files in use until now
  Outputs& outputs = State();
  std::lock_guard lock(outputs.mutex);
  outputs.files_in_use = true;
  outputs.echo_to_stdout = echo_to_stdout;
  outputs.all_fd = all_fd;
  outputs.access_fd = access_fd;
}

void CloseFiles() {
  FlushAccess();
  Outputs& outputs = State();
  std::lock_guard lock(outputs.mutex);
  // Closed under the lock, so no writer can hold a descriptor number that is reused meanwhile.
  if (outputs.all_fd >= 0) ::close(outputs.all_fd);
  if (outputs.access_fd >= 0) ::close(outputs.access_fd);
  outputs.all_fd = -1;
  outputs.access_fd = -1;
}

}  // namespace util::log
