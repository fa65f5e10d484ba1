/*
 * Creates a folder path from the outermost missing parent inwards by recursion, and words file
 * errors in one common form.
 */
#include "config/directories.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace config {

std::string FileError(const std::string& operation, const std::string& path, int error_number) {
  std::string reason = std::strerror(error_number);
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return operation + " " + path + ": " + reason;
}

std::optional<std::string> MakeDirectories(const std::string& path, mode_t mode) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return std::nullopt;
    return FileError("mkdir", path, ENOTDIR);
  }
  // Trailing slashes are skipped, so "/a/b/" has the parent "/a". The recursion ends at an
  // existing folder, at the root or at a name without a parent.
  size_t end = path.find_last_not_of('/');
  size_t slash = end == std::string::npos ? std::string::npos : path.rfind('/', end);
  if (slash != std::string::npos && slash > 0) {
    if (auto error = MakeDirectories(path.substr(0, slash), mode)) return error;
  }
  // EEXIST is accepted because another process may have created the folder since the stat.
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return FileError("mkdir", path, errno);
  return std::nullopt;
}

}  // namespace config
