#include "config/log_closer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/log.h"
#include "common/log_output.h"

namespace config {
namespace {

off_t SizeOf(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_size : -1;
}

// In a child process: log to a file, send the signal, and end with 0 once lines stop reaching the file.
[[noreturn]] void LogUntilClosed(int signal_number) {
  char pattern[] = "/tmp/sorvane-closer-XXXXXX";
  std::string folder = mkdtemp(pattern);
  std::string all = folder + "/all";
  util::log::UseFiles(::open(all.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644),
                      ::open((folder + "/access").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644), false);
  StartLogClosingTask();
  util::log::Info("before the signal");
  int status = SizeOf(all) > 0 ? 3 : 4;
  ::kill(::getpid(), signal_number);
  for (int attempt = 0; attempt < 500 && status == 3; ++attempt) {
    off_t before = SizeOf(all);
    util::log::Info("probe");
    if (SizeOf(all) == before)
      status = 0;
    else
      ::usleep(10000);
  }
  std::filesystem::remove_all(folder);
  std::_Exit(status);  // the process lives on after the signal: the task only closes the files
}

TEST(LogClosingTask, ClosesTheLogFilesOnSigterm) {
  EXPECT_EXIT(LogUntilClosed(SIGTERM), ::testing::ExitedWithCode(0), "");
}

TEST(LogClosingTask, ClosesTheLogFilesOnSigint) {
  EXPECT_EXIT(LogUntilClosed(SIGINT), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace config
