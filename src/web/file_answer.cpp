/*
 * Decides how a file is answered and hands back the open descriptor with the byte span to send.
 * PrepareFileAnswer opens or takes over the file, checks its status, settles a conditional
 * request, picks the content type and then applies a range, each step able to end the answer
 * early. When it returns nothing, the status and headers are already set and the descriptor closes
 * with the local OpenFile. OpenFile owns its descriptor and keeps the opened and closed counts in
 * step.
 */
#include "web/file_answer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <map>

#include "common/text.h"
#include "web/http_date.h"

namespace web {

OpenFile::~OpenFile() {
  // A moved-from object holds -1, so each descriptor is closed and counted once.
  if (fd_ < 0) return;
  ::close(fd_);
  CountDescriptorClosed();
}

// Swapping hands the old descriptor to `other`, whose destructor closes it; self-assignment
// changes nothing.
OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
  std::swap(fd_, other.fd_);
  std::swap(status_, other.status_);
  return *this;
}

// A failed fstat is not remembered, so the next call asks again. The pointer leads into this
// object and must not be used after a move from it.
const struct stat* OpenFile::Status() const {
  if (!status_ && fd_ >= 0) {
    struct stat info {};
    if (::fstat(fd_, &info) == 0) status_ = info;
  }
  return status_ ? &*status_ : nullptr;
}

std::string OpenFile::Read(uint64_t offset, size_t size) const {
  std::string out(size, '\0');
  out.resize(ReadInto(offset, out.data(), size));
  return out;
}

size_t OpenFile::ReadInto(uint64_t offset, char* buffer, size_t size) const {
  size_t filled = 0;
  while (filled < size) {
    // pread takes its own offset and leaves the descriptor's file position alone; the loop carries
    // on after short reads until the buffer is full.
    ssize_t n = ::pread(fd_, buffer + filled, size - filled, static_cast<off_t>(offset + filled));
    if (n <= 0) break;
    filled += static_cast<size_t>(n);
  }
  return filled;
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return false;
    // A write may accept only part of the bytes, so the rest goes round again.
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

std::optional<std::string> ContentTypeByExtension(std::string_view path) {
  static const std::map<std::string, std::string, std::less<>> kTypes = {
      {".avif", "image/avif"},
      {".css", "text/css; charset=utf-8"},
      {".csv", "text/csv; charset=utf-8"},
      {".eot", "application/vnd.ms-fontobject"},
      {".gif", "image/gif"},
      {".gz", "application/gzip"},
      {".htm", "text/html; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".ico", "image/vnd.microsoft.icon"},
      {".jpeg", "image/jpeg"},
      {".jpg", "image/jpeg"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".md", "text/markdown; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".otf", "font/otf"},
      {".pdf", "application/pdf"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
      {".webp", "image/webp"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".xml", "text/xml; charset=utf-8"},
      {".zip", "application/zip"},
  };
  size_t dot = path.rfind('.');
  size_t slash = path.rfind('/');
  // The dot must lie in the last path segment: "/a.d/readme" has no extension, while "x.tar.gz" is
  // looked up as ".gz".
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    std::string extension = util::AsciiLower(path.substr(dot));
    if (auto it = kTypes.find(extension); it != kTypes.end()) return it->second;
  }
  return std::nullopt;
}

std::string SniffContentType(std::string_view first_bytes) {
  bool binary = std::any_of(first_bytes.begin(), first_bytes.end(), [](unsigned char c) {
    // Control characters other than common whitespace and escape mark the bytes as binary. Bytes
    // from 0x80 up pass, so UTF-8 counts as text, as does empty input.
    return c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != 0x1b;
  });
  return binary ? "application/octet-stream" : "text/plain; charset=utf-8";
}

namespace {

struct ByteRange {
  uint64_t start = 0, length = 0;
};

enum class RangeResult { Whole, One, Unsatisfiable };

// Reads "bytes=a-b", "bytes=a-" or "bytes=-n"; several ranges are answered with the whole file.
RangeResult ParseRange(std::string_view header, uint64_t size, ByteRange& range) {
  constexpr std::string_view kPrefix = "bytes=";
  if (header.substr(0, kPrefix.size()) != kPrefix) return RangeResult::Unsatisfiable;
  std::string_view ranges = header.substr(kPrefix.size());
  // Tested before any number is read, so a list gets the whole file even if its parts are
  // malformed.
  if (ranges.find(',') != std::string_view::npos) return RangeResult::Whole;
  while (!ranges.empty() && ranges.front() == ' ') ranges.remove_prefix(1);
  while (!ranges.empty() && ranges.back() == ' ') ranges.remove_suffix(1);
  size_t dash = ranges.find('-');
  if (dash == std::string_view::npos) return RangeResult::Unsatisfiable;
  auto number = [](std::string_view text, uint64_t& value) {
    // Nineteen digits stay below 10^19, which fits in 64 bits, so the sum cannot overflow. Empty
    // text is refused here; callers treat an open end beforehand.
    if (text.empty() || text.size() > 19) return false;
    value = 0;
    for (char c : text) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
  };
  std::string_view first = ranges.substr(0, dash), last = ranges.substr(dash + 1);
  uint64_t a = 0, b = 0;
  if (first.empty()) {  // the last n bytes
    if (!number(last, b) || b == 0) return RangeResult::Unsatisfiable;
    // A suffix longer than the file means all of it. With size 1000, "bytes=-200" gives start 800
    // and length 200.
    b = std::min(b, size);
    range = {size - b, b};
    return RangeResult::One;
  }
  // A start at or past the end has no byte to send; this also keeps size - 1 below from wrapping
  // on an empty file.
  if (!number(first, a) || a >= size) return RangeResult::Unsatisfiable;
  if (last.empty()) {
    b = size - 1;
  } else if (!number(last, b) || b < a) {
    return RangeResult::Unsatisfiable;
  }
  // An end past the file is cut to the last byte: with size 1000, "bytes=900-2000" becomes start
  // 900, length 100.
  b = std::min(b, size - 1);
  range = {a, b - a + 1};
  return RangeResult::One;
}

}  // namespace

std::optional<FileBody> PrepareFileAnswer(const Request& request, Response& response) {
  // Moving out of open_file leaves the shared object without a descriptor, so it can serve one
  // answer only.
  OpenFile file = response.open_file ? std::move(*response.open_file)
                                     : OpenFile(::open(response.file_path->c_str(), O_RDONLY | O_CLOEXEC));
  const struct stat* status = file.Status();
  // Directories, devices and a failed open all end here as 404; Status() is null for a negative
  // descriptor.
  if (!status || !S_ISREG(status->st_mode)) {
    response.status = 404;
    response.headers.Set("Content-Type", "application/json; charset=UTF-8");
    response.body = "{\"message\":\"Not Found\"}\n";
    return std::nullopt;
  }
  const struct stat& info = *status;
  // Size and date are copied now because moving `file` into the body below resets the status that
  // `info` refers to.
  const uint64_t size = static_cast<uint64_t>(info.st_size);
  const std::string last_modified = HttpDate(info.st_mtime);
  response.headers.Set("Last-Modified", last_modified);
  response.headers.Set("Accept-Ranges", "bytes");

  bool read_only = request.method == "GET" || request.method == "HEAD";
  if (auto since = request.headers.Get("If-Modified-Since"); since && read_only) {
    // Both times are whole seconds, so an unchanged file compares equal. A date that does not
    // parse is ignored and the file is sent.
    if (auto time = ParseHttpDate(*since); time && info.st_mtime <= *time) {
      response.status = 304;
      response.body.clear();
      return std::nullopt;
    }
  }
  // A type set by the handler wins. Otherwise the name decides, then the first 512 bytes;
  // file_path must therefore be set even when open_file is given.
  if (!response.headers.Has("Content-Type")) {
    auto type = ContentTypeByExtension(*response.file_path);
    response.headers.Set("Content-Type", type ? *type : SniffContentType(file.Read(0, 512)));
  }

  FileBody body{std::move(file), 0, size};
  auto range_header = request.headers.Get("Range");
  auto if_range = request.headers.Get("If-Range");
  // If-Range must match the Last-Modified text exactly; anything else, such as an entity tag, gets
  // the whole file rather than a part of a changed one.
  if (range_header && read_only && (!if_range || *if_range == last_modified)) {
    ByteRange range;
    switch (ParseRange(*range_header, size, range)) {
      case RangeResult::Whole: break;
      case RangeResult::One:
        response.status = 206;
        response.headers.Set("Content-Range", "bytes " + std::to_string(range.start) + "-" +
                                                  std::to_string(range.start + range.length - 1) + "/" +
                                                  std::to_string(size));
        body.offset = range.start;
        body.length = range.length;
        break;
      case RangeResult::Unsatisfiable:
        response.status = 416;
        response.headers.Set("Content-Range", "bytes */" + std::to_string(size));
        // The body is now a short message, so the file's own type is replaced.
        response.headers.Set("Content-Type", "text/plain; charset=utf-8");
        response.body = "invalid range\n";
        return std::nullopt;
    }
  }
  return body;
}

}  // namespace web
