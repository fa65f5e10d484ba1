#include "common/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace util {
namespace {

constexpr std::string_view kTemporaryInfix = ".tmp-";

std::string Failure(const char* operation, const std::string& path) {
  return std::string(operation) + " " + path + ": " + std::strerror(errno);
}

}  // namespace

std::string RandomFileSuffix() {
  unsigned char bytes[6];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return std::to_string(::getpid());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string suffix;
  for (unsigned char b : bytes) suffix += {kHex[b >> 4], kHex[b & 15]};
  return suffix;
}

namespace {

std::string Folder(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string_view FileName(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// "<file_name>.tmp-" and one or more lowercase hex digits (the random suffix, or the process id when the
// random source fails), as WriteFileAtomically names its temporary files.
bool IsTemporaryOf(std::string_view entry, std::string_view file_name) {
  if (entry.size() <= file_name.size() + kTemporaryInfix.size()) return false;
  if (entry.substr(0, file_name.size()) != file_name) return false;
  entry.remove_prefix(file_name.size());
  if (entry.substr(0, kTemporaryInfix.size()) != kTemporaryInfix) return false;
  entry.remove_prefix(kTemporaryInfix.size());
  for (char c : entry)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Writes everything, then forces it to disk.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return ::fsync(fd) == 0;
}

}  // namespace

std::optional<std::string> WriteFileAtomically(const std::string& path, std::string_view bytes, unsigned mode) {
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 5 && fd < 0; ++attempt) {
    temporary = path + std::string(kTemporaryInfix) + RandomFileSuffix();
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return Failure("open", temporary);

  std::optional<std::string> error;
  if (!WriteAll(fd, bytes)) error = Failure("write", temporary);
  if (::close(fd) != 0 && !error) error = Failure("close", temporary);
  if (!error && ::rename(temporary.c_str(), path.c_str()) != 0) error = Failure("rename", path);
  if (error) {
    ::unlink(temporary.c_str());
    return error;
  }
  // Make the rename itself durable; the new content is in place whether or not this succeeds.
  if (int folder = ::open(Folder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  return std::nullopt;
}

void RemoveLeftoverTemporaryFiles(const std::string& path) {
  const std::string folder = Folder(path);
  DIR* entries = ::opendir(folder.c_str());
  if (entries == nullptr) return;  // no folder yet: nothing was left there
  const std::string_view file_name = FileName(path);
  while (const dirent* entry = ::readdir(entries)) {
    struct stat status {};
    // Regular files only: a folder or a link of that name was not made by the writer.
    if (IsTemporaryOf(entry->d_name, file_name) &&
        ::fstatat(::dirfd(entries), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode))
      ::unlinkat(::dirfd(entries), entry->d_name, 0);
  }
  ::closedir(entries);
}

}  // namespace util
