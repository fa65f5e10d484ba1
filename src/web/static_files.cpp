#include "web/static_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "web/file_answer.h"
#include "web/resource_bounds.h"

#include "common/url.h"

namespace web {
namespace {

enum class Kind { Missing, File, Directory };

// Static files are the busiest answers: the file is opened once and looked at through its descriptor, with
// no separate lookup of its path. Non-blocking, so that a FIFO in the tree cannot stall the open.
Kind OpenAt(int directory, const char* path, OpenFile& file) {
  DescriptorRoom();  // at the descriptor cap, a connection that has sent no whole head gives way
  file = OpenFile(::openat(directory, path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  const struct stat* status = file.Status();
  if (!status) return Kind::Missing;
  if (S_ISREG(status->st_mode)) return Kind::File;
  return S_ISDIR(status->st_mode) ? Kind::Directory : Kind::Missing;
}

std::string_view Remainder(Context& context, std::string& holder) {
  if (context.RoutePath().ends_with("*")) {
    holder = context.Param("*");
  } else {
    holder = context.Req().path;
  }
  return holder;
}

}  // namespace

std::string CleanPath(std::string_view path) {
  std::vector<std::string_view> segments;
  while (!path.empty()) {
    size_t slash = path.find('/');
    std::string_view segment = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
      continue;
    }
    segments.push_back(segment);
  }
  std::string clean;
  for (auto segment : segments) clean.append("/").append(segment);
  return clean.empty() ? "/" : clean;
}

std::optional<std::string> ResolveFile(const std::string& root, std::string_view escaped_path, OpenFile& file) {
  auto unescaped = util::PathUnescape(escaped_path);
  if (!unescaped) throw HttpError(500, "Internal Server Error");
  if (unescaped->find('\0') != std::string::npos) return std::nullopt;
  std::string path = root + CleanPath(*unescaped);
  Kind kind = OpenAt(AT_FDCWD, path.c_str(), file);
  if (kind == Kind::Directory) {
    OpenFile directory = std::move(file);
    path += "/index.html";
    kind = OpenAt(directory.Fd(), "index.html", file);
  }
  if (kind != Kind::File) return std::nullopt;
  return path;
}

namespace {

// Answers with the file `ResolveFile` found; false when it found none.
bool AnswerFile(Context& context, const std::string& root) {
  std::string holder;
  OpenFile file;
  auto path = ResolveFile(root, Remainder(context, holder), file);
  if (!path) return false;
  Response& response = context.Res();
  if (response.committed) return true;  // the first answer stands
  response.open_file = std::make_shared<OpenFile>(std::move(file));
  response.file_path = std::move(*path);
  response.committed = true;
  return true;
}

}  // namespace

Handler StaticTree(std::string root) {
  return [root](Context& context) -> Task<> {
    if (!AnswerFile(context, root)) throw HttpError(404, "Not Found");
    co_return;
  };
}

Middleware StaticFiles(std::string root) {
  return [root](Handler next) -> Handler {
    return [root, next](Context& context) -> Task<> {
      if (!AnswerFile(context, root)) co_await next(context);
    };
  };
}

}  // namespace web
