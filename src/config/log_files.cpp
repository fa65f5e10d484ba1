/*
 * Sets up the process's log output: makes the log folder, opens an ALL and an ACCESS file named
 * after program, host, user, time and pid, and points a link with a stable name at each.
 * OpenLogFiles runs the whole sequence and passes both descriptors to the logger last, once both
 * files are open. The paths of the three velmardb files are only composed, not opened.
 */
#include "config/log_files.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "common/files.h"
#include "common/log.h"
#include "common/log_output.h"

namespace config {
namespace {

std::string HostName() {
  char buffer[256] = {};
  // One byte less than the buffer keeps the final zero when the name is cut.
  if (::gethostname(buffer, sizeof buffer - 1) != 0) return "";
  return buffer;
}

// The numeric user id stands in when the user has no name.
std::string UserName() {
  uid_t uid = ::geteuid();
  struct passwd entry {};
  struct passwd* found = nullptr;
  char buffer[4096];
  // A missing entry returns 0 with found null, so both are tested.
  if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) return found->pw_name;
  return std::to_string(uid);
}

int OpenOrDie(const std::string& path, std::string_view level) {
  // O_APPEND puts each write at the file's end; O_CLOEXEC keeps the descriptor out of programs
  // started by exec.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    util::log::Fatal("Error opening " + std::string(level) + " log file: " + util::FileError("open", path, errno));
  }
  return fd;
}

}  // namespace

std::string getLogName(std::string_view program, std::string_view level) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  return std::string(program) + "." + HostName() + "." + UserName() + ".log." + std::string(level) + "." + stamp + "." +
         std::to_string(::getpid());
}

std::string createLogSymLink(const std::string& folder, std::string_view level, const std::string& file_name) {
  std::string link = util::JoinPath(folder, "velmar_web_server." + std::string(level));
  struct stat info {};
  // lstat looks at the link itself, so one whose target is gone is still removed.
  if (::lstat(link.c_str(), &info) == 0) ::unlink(link.c_str());  // a failure shows in symlink below
  // The target is a bare file name, so it resolves inside the link's own folder.
  if (::symlink(file_name.c_str(), link.c_str()) != 0) return util::FileError("symlink " + file_name, link, errno);
  return "";
}

LogPaths OpenLogFiles(const std::string& data_dir, std::string_view program, bool verbose) {
  std::string folder = util::JoinPath(data_dir, "log");
  util::MakeDirectories(folder, 0755);  // a failure shows when the file is opened

  // Each call reads the clock, so the two stamps can differ by a second.
  std::string all_name = getLogName(program, "ALL");
  std::string access_name = getLogName(program, "ACCESS");
  LogPaths paths{util::JoinPath(folder, all_name), util::JoinPath(folder, access_name),
                 util::JoinPath(folder, "velmardb.ERROR"), util::JoinPath(folder, "velmardb.INFO"),
                 util::JoinPath(folder, "velmardb.WARNING")};

  auto open_with_link = [&](std::string_view level, const std::string& name, const std::string& path) {
    int fd = OpenOrDie(path, level);
    if (std::string error = createLogSymLink(folder, level, name); !error.empty())
      util::log::Error("Error creating " + std::string(level) + " log file SymLink: " + error);
    return fd;
  };
  int all_fd = open_with_link("ALL", all_name, paths.all);
  int access_fd = open_with_link("ACCESS", access_name, paths.access);
  util::log::UseFiles(all_fd, access_fd, verbose);
  return paths;
}

}  // namespace config
