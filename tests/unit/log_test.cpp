/*
 * Checks the log's outputs on real files in a temporary folder. UseFiles sets the outputs for the
 * whole process, the first descriptor for log lines and the second for access lines, so a test
 * calls it before it writes. Access lines have to be flushed before their file is read back. The
 * tests cover format and level, closing, concurrent writers and the fatal exit.
 */
#include "common/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "common/log_output.h"

namespace util::log {
namespace {

class LogFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/sorvane-log-XXXXXX";
    folder_ = mkdtemp(pattern);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  int Open(const std::string& name) {
    return ::open((folder_ + "/" + name).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  }
  std::vector<std::string> Lines(const std::string& name) {
    std::ifstream file(folder_ + "/" + name);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
  }

  std::string folder_;
};

// Five messages give three lines, as debug and trace lie below info. The empty message leaves out
// the msg field, and a single plain word goes without quotes.
TEST_F(LogFiles, LinesGoToTheirFilesInLogfmtAndBelowInfoIsDropped) {
  UseFiles(Open("all"), Open("access"), /*echo_to_stdout=*/false);
  Info("Using config file at /etc/velmar.conf");
  Warning("plain");
  Error("");
  Debug("dropped");
  Write(Level::Trace, "dropped too");
  WriteAccess("GET / 200\n");
  FlushAccess();
  auto all = Lines("all");
  ASSERT_EQ(all.size(), 3u);
  // Accepts "Z" as well as an offset, so the test does not depend on the machine's time zone.
  const std::string time = R"re(time="\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)")re";
  EXPECT_TRUE(std::regex_match(all[0], std::regex(time + R"( level=info msg="Using config file at /etc/velmar.conf")")))
      << all[0];
  EXPECT_TRUE(std::regex_match(all[1], std::regex(time + " level=warning msg=plain"))) << all[1];
  EXPECT_TRUE(std::regex_match(all[2], std::regex(time + " level=error"))) << all[2];
  EXPECT_EQ(Lines("access"), std::vector<std::string>{"GET / 200"});
}

// The system hands out the lowest free descriptor number, so a log that still wrote to its old
// numbers after closing would put "after" into one of the other files.
TEST_F(LogFiles, AfterClosingNothingReachesAReusedDescriptor) {
  UseFiles(Open("all"), Open("access"), false);
  Info("before");
  CloseFiles();
  // New files are likely to get the numbers that the log files had.
  int reused_a = Open("other-a");
  int reused_b = Open("other-b");
  Info("after");
  WriteAccess("after\n");
  CloseFiles();  // a second close is harmless
  Info("after a second close");
  EXPECT_EQ(Lines("all").size(), 1u);
  EXPECT_TRUE(Lines("other-a").empty());
  EXPECT_TRUE(Lines("other-b").empty());
  ::close(reused_a);
  ::close(reused_b);
}

// Eight threads write 200 lines each, which makes 1600 in either file. The payload is long so that
// a line written in several steps would be likely to get mixed with another.
TEST_F(LogFiles, ConcurrentWritersNeverInterleaveALine) {
  UseFiles(Open("all"), Open("access"), false);
  const std::string payload(3000, 'x');
  std::vector<std::thread> writers;
  for (int t = 0; t < 8; ++t)
    writers.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        Info(std::to_string(t) + payload);
        WriteAccess(std::to_string(t) + payload + "\n");
      }
    });
  for (auto& writer : writers) writer.join();
  FlushAccess();
  auto all = Lines("all");
  ASSERT_EQ(all.size(), 1600u);
  // One digit and exactly 3000 "x" per line: a piece of another thread's line would break the
  // match.
  const std::regex whole_line(R"(time="[^"]+" level=info msg=[0-7]x{3000})");
  for (const auto& line : all) EXPECT_TRUE(std::regex_match(line, whole_line));
  auto access = Lines("access");
  ASSERT_EQ(access.size(), 1600u);
  // The digit adds one to the payload's size; getline has already dropped the newline.
  for (const auto& line : access) EXPECT_EQ(line.size(), payload.size() + 1);
}

// EXPECT_EXIT runs the statement in a child process, so neither the exit nor the changed outputs
// touch the tests that follow.
TEST(LogFatal, WritesItsLineAndEndsWithStatusOne) {
  // Writes to standard error whatever earlier tests in this process did to the outputs.
  EXPECT_EXIT(
      {
        UseFiles(::dup(STDERR_FILENO), -1, false);
        Fatal("Could not parse Backend URL: bad");
      },
      ::testing::ExitedWithCode(1), "level=fatal msg=\"Could not parse Backend URL: bad\"");
}

}  // namespace
}  // namespace util::log
