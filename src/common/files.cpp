/*
 * Wraps POSIX file calls so that their failures come back as text instead of exceptions. Creating
 * folders and reading files both build that text through FileError from errno, which therefore has
 * to be read before a further call can change it.
 */
#include "common/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/text.h"

namespace util {

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::string FileError(const std::string& operation, const std::string& path, int error_number) {
  std::string reason = std::strerror(error_number);
  if (!reason.empty()) reason[0] = AsciiLower(reason[0]);
  return operation + " " + path + ": " + reason;
}

std::optional<std::string> MakeDirectories(const std::string& path, mode_t mode) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return std::nullopt;
    return FileError("mkdir", path, ENOTDIR);
  }
  // Trailing slashes are skipped before the parent is cut off: "/a/b/" recurses with "/a", which
  // has no parent but the root and so ends the recursion.
  size_t end = path.find_last_not_of('/');
  size_t slash = end == std::string::npos ? std::string::npos : path.rfind('/', end);
  if (slash != std::string::npos && slash > 0) {
    if (auto error = MakeDirectories(path.substr(0, slash), mode)) return error;
  }
  // EEXIST counts as success because another process may create the folder between the stat and
  // this call.
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return FileError("mkdir", path, errno);
  return std::nullopt;
}

std::optional<std::string> ReadWholeFile(const std::string& path, std::string* error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = FileError("open", path, errno);
    return std::nullopt;
  }
  std::string content;
  char buffer[65536];
  while (true) {
    ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      *error = FileError("read", path, errno);
      ::close(fd);
      return std::nullopt;
    }
    if (count == 0) break;
    content.append(buffer, static_cast<size_t>(count));
  }
  ::close(fd);
  return content;
}

}  // namespace util
