#pragma once
// Turns a file answer (Response::file_path) into status, headers and the byte range to send:
// content type, Last-Modified with If-Modified-Since (304), and a single byte Range (206 / 416).
#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "web/context.h"
#include "web/resource_bounds.h"

namespace web {

class OpenFile {
 public:
  explicit OpenFile(int fd = -1) : fd_(fd) {
    if (fd_ >= 0) CountDescriptorOpened();
  }
  ~OpenFile();
  OpenFile(OpenFile&& other) noexcept : fd_(other.fd_), status_(other.status_) {
    other.fd_ = -1;
    other.status_.reset();
  }
  OpenFile& operator=(OpenFile&& other) noexcept;
  int Fd() const { return fd_; }
  // Reads up to `size` bytes at `offset`; an empty result means end of file or failure.
  std::string Read(uint64_t offset, size_t size) const;
  // The same into `buffer`; gives the number of bytes read.
  size_t ReadInto(uint64_t offset, char* buffer, size_t size) const;
  // The file's status, asked of the system once per open file; null when there is none.
  const struct stat* Status() const;

 private:
  int fd_;
  mutable std::optional<struct stat> status_;
};

// Writes all of `bytes` to `fd`; false with errno set on failure.
bool WriteAll(int fd, std::string_view bytes);

struct FileBody {
  OpenFile file;
  uint64_t offset = 0;
  uint64_t length = 0;
};

// Fills in the response for `response.open_file`, else `response.file_path`; nothing to send for 304, 416 or
// a file that has gone.
std::optional<FileBody> PrepareFileAnswer(const Request& request, Response& response);

// The content type that a file name's extension names, if it is a known one.
std::optional<std::string> ContentTypeByExtension(std::string_view path);
// The content type of bytes of unknown kind: text or octet stream.
std::string SniffContentType(std::string_view first_bytes);

}  // namespace web
