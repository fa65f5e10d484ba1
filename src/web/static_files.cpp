#include "web/static_files.h"

#include <sys/stat.h>

#include <vector>

#include "util/url.h"

namespace web {
namespace {

enum class Kind { Missing, File, Directory, Other };

// One stat call per looked-up path: static files are the busiest answers.
Kind KindOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return Kind::Missing;
  if (S_ISREG(info.st_mode)) return Kind::File;
  return S_ISDIR(info.st_mode) ? Kind::Directory : Kind::Other;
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

std::optional<std::string> ResolveFile(const std::string& root, std::string_view escaped_path) {
  auto unescaped = util::PathUnescape(escaped_path);
  if (!unescaped) throw HttpError(500, "Internal Server Error");
  if (unescaped->find('\0') != std::string::npos) return std::nullopt;
  std::string path = root + CleanPath(*unescaped);
  Kind kind = KindOf(path);
  if (kind == Kind::Directory) {
    path += "/index.html";
    kind = KindOf(path);
  }
  if (kind != Kind::File) return std::nullopt;
  return path;
}

Handler StaticTree(std::string root) {
  return [root](Context& context) -> Task<> {
    std::string holder;
    auto file = ResolveFile(root, Remainder(context, holder));
    if (!file) throw HttpError(404, "Not Found");
    context.File(*file);
    co_return;
  };
}

Middleware StaticFiles(std::string root) {
  return [root](Handler next) -> Handler {
    return [root, next](Context& context) -> Task<> {
      std::string holder;
      if (auto file = ResolveFile(root, Remainder(context, holder))) {
        context.File(*file);
        co_return;
      }
      co_await next(context);
    };
  };
}

}  // namespace web
