#include "web/multipart_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "web/multipart_parser.h"

namespace web {
namespace {

// The form is parsed in pieces of about this size, read in place into the parser: file content then goes to
// its spool file in writes that large, not one per read from the connection.
constexpr size_t kPieceBytes = 1024 * 1024;
// A read asks for at least this much, also when the piece is nearly full.
constexpr size_t kLeastRead = 64 * 1024;

// An unnamed file in `folder`: it disappears with its descriptor. Where the file system cannot make one, a
// named file is made and unlinked at once.
OpenFile MakeSpoolFile(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    std::string name = folder + "/sorvane-upload-XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.c_str());
  }
  if (fd < 0) throw MultipartError("could not spool upload in " + folder + ": " + std::strerror(errno));
  return OpenFile(fd);
}

void Spool(const OpenFile& file, std::string_view bytes) {
  if (!WriteAll(file.Fd(), bytes)) throw MultipartError(std::string("could not spool upload: ") + std::strerror(errno));
}

}  // namespace

// Collects the parser's events into a form, within the limits.
class FormBuilder {
 public:
  FormBuilder(const FormLimits& limits, bool keep_files) : limits_(limits), keep_files_(keep_files) {}

  // False when the event ends the form (End); throws MultipartError on a failure.
  bool Take(MultipartParser& parser, MultipartParser::Event event) {
    using Event = MultipartParser::Event;
    switch (event) {
      case Event::PartBegin: Begin(parser.Head()); return true;
      case Event::Content: Add(parser.Content()); return true;
      case Event::PartEnd: End(); return true;
      case Event::End: return false;
      case Event::Failed: throw MultipartError(parser.Error());
      case Event::NeedMore: return true;
    }
    return true;
  }

  MultipartForm& Form() { return form_; }

 private:
  enum class Kind { Skipped, Value, File };

  void Begin(const PartHead& head) {
    if (++parts_ > limits_.max_parts) throw MultipartError("multipart: too many parts");
    kind_ = head.name.empty() ? Kind::Skipped : head.IsFile() ? Kind::File : Kind::Value;
    if (kind_ == Kind::File && !keep_files_) kind_ = Kind::Skipped;
    if (kind_ == Kind::File) form_.files.emplace_back(head.name, head.filename.value_or(""));
    if (kind_ == Kind::Value) form_.values.emplace_back(head.name, "");
  }

  void Add(std::string_view bytes) {
    if (kind_ == Kind::Value) {
      value_bytes_ += bytes.size();
      if (value_bytes_ > limits_.value_bytes) throw MultipartError("multipart: message too large");
      form_.values.back().second.append(bytes);
    } else if (kind_ == Kind::File) {
      FormFile& file = form_.files.back();
      file.size_ += bytes.size();
      if (file.spool_.Fd() < 0 && memory_bytes_ + bytes.size() > limits_.file_memory_bytes) {
        // Past the budget: this part goes to disk whole, and its bytes leave memory.
        file.spool_ = MakeSpoolFile(limits_.spool_dir);
        Spool(file.spool_, file.memory_);
        memory_bytes_ -= file.memory_.size();
        std::string().swap(file.memory_);
      }
      if (file.spool_.Fd() >= 0) {
        Spool(file.spool_, bytes);
      } else {
        memory_bytes_ += bytes.size();
        Hold(file.memory_, bytes);
      }
    }
  }

  void End() { kind_ = Kind::Skipped; }

  // Appends to a part held in memory. Its room doubles, in steps that end exactly at the budget: a string's own
  // growth (reserve included) doubles past it, and at the budget's edge would hold the budget twice.
  void Hold(std::string& memory, std::string_view bytes) const {
    const uint64_t needed = memory.size() + bytes.size();
    if (needed > memory.capacity()) {
      uint64_t room = limits_.file_memory_bytes;
      while (room / 2 >= needed) room /= 2;
      std::string larger;  // empty: it reserves exactly what it is asked for
      larger.reserve(std::max(room, needed));
      larger.append(memory);
      memory.swap(larger);
    }
    memory.append(bytes);
  }

  const FormLimits& limits_;
  bool keep_files_;
  MultipartForm form_;
  Kind kind_ = Kind::Skipped;
  size_t parts_ = 0;
  uint64_t memory_bytes_ = 0;
  uint64_t value_bytes_ = 0;
};

std::optional<std::string> MultipartForm::Value(std::string_view name) const {
  for (const auto& [field, value] : values)
    if (field == name) return value;
  return std::nullopt;
}

Task<MultipartForm> ReadMultipartForm(RequestBody& body, std::string_view content_type, const FormLimits& limits) {
  std::string error;
  auto boundary = MultipartBoundary(content_type, &error);
  if (!boundary) throw MultipartError(error);
  MultipartParser parser(*boundary);
  FormBuilder builder(limits, true);
  for (;;) {
    auto event = parser.Next();
    if (event == MultipartParser::Event::NeedMore) {
      // Reads until a whole piece is held or the body ends; a slow sender is parsed as late, not differently.
      do {
        const size_t want = std::max(kPieceBytes - std::min(kPieceBytes, parser.Held()), kLeastRead);
        const size_t got = co_await body.Read(parser.Room(want), want);
        if (got == 0) {
          parser.Finish();
          break;
        }
        parser.Commit(got);
      } while (parser.Held() < kPieceBytes);
      continue;
    }
    if (!builder.Take(parser, event)) break;
  }
  // Whatever follows the closing delimiter is ignored, but read (into the parser's room, which is free now),
  // so that the connection can go on.
  while (co_await body.Read(parser.Room(kLeastRead), kLeastRead) > 0) {}
  co_return std::move(builder.Form());
}

std::optional<std::vector<std::pair<std::string, std::string>>> ParseMultipartValues(std::string_view body,
                                                                                     std::string_view content_type,
                                                                                     std::string* error) {
  auto boundary = MultipartBoundary(content_type, error);
  if (!boundary) return std::nullopt;
  MultipartParser parser(*boundary);
  parser.Append(body);
  parser.Finish();
  FormLimits limits;
  FormBuilder builder(limits, false);
  try {
    while (builder.Take(parser, parser.Next())) {}
  } catch (const MultipartError& failure) {
    *error = failure.what();
    return std::nullopt;
  }
  return std::move(builder.Form().values);
}

std::vector<std::string> MultipartFormValues(const Request& request, std::string_view name) {
  std::string error;
  auto values = ParseMultipartValues(request.body, request.headers.Get("Content-Type").value_or(""), &error);
  std::vector<std::string> found;
  if (!values) return found;
  for (auto& [field, value] : *values)
    if (field == name) found.push_back(std::move(value));
  return found;
}

std::optional<std::string> MultipartFormValue(const Request& request, std::string_view name) {
  std::vector<std::string> values = MultipartFormValues(request, name);
  if (values.empty()) return std::nullopt;
  return std::move(values.front());
}

}  // namespace web
