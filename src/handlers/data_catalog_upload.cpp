#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

#include "common/files.h"
#include "common/path_clean.h"
#include "config/settings.h"
#include "handlers/upload_handlers.h"
#include "request/upload.h"
#include "web/file_answer.h"

namespace handlers {
namespace {

// The absolute, cleaned form of `path`; nothing when the working directory cannot be read.
std::optional<std::string> AbsolutePath(const std::string& path) {
  if (!path.empty() && path.front() == '/') return util::CleanPathLexically(path);
  char cwd[PATH_MAX];
  if (!::getcwd(cwd, sizeof cwd)) return std::nullopt;
  return util::CleanPathLexically(std::string(cwd) + "/" + path);
}

[[noreturn]] void FailLink(const std::string& name, int error_number) {
  throw web::HttpError(500, "Could not link data catalog file: " + util::FileError("symlink", name, error_number));
}

// Places a link to `target` at `cleaned` inside the session folder. The walk opens each folder of the name
// without following links, so nothing outside the session folder (the catalog itself, through an earlier link)
// is removed or written.
void PlaceLink(const std::string& folder, const std::string& cleaned, const std::string& target) {
  web::OpenFile directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (directory.Fd() < 0) FailLink(cleaned, errno);
  std::string_view rest = cleaned;
  for (size_t slash = rest.find('/'); slash != std::string_view::npos; slash = rest.find('/')) {
    std::string element(rest.substr(0, slash));
    rest.remove_prefix(slash + 1);
    web::OpenFile inner(::openat(directory.Fd(), element.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (inner.Fd() < 0) FailLink(cleaned, errno);
    directory = std::move(inner);  // the outer folder closes with `inner`
  }
  const std::string last(rest);
  // Whatever stands there goes: an earlier link, an uploaded file or an empty folder; nothing there is fine.
  if (::unlinkat(directory.Fd(), last.c_str(), 0) != 0 && (errno == EISDIR || errno == EPERM))
    ::unlinkat(directory.Fd(), last.c_str(), AT_REMOVEDIR);
  if (::symlinkat(target.c_str(), directory.Fd(), last.c_str()) != 0) FailLink(cleaned, errno);
}

}  // namespace

web::Task<> DataCatalog(web::Context& ctx) {
  const auto& settings = config::Get();
  if (settings.ReadOnly) throw web::HttpError(401, "Uploads disabled: server running in read-only mode");

  std::string filename = ctx.Req().FormValue("filename").value_or("");
  if (filename.empty()) throw web::HttpError(400, "Filename cannot be empty");
  const std::string cleaned = util::CleanPathLexically(filename);
  if (cleaned.starts_with("..") || cleaned.starts_with("/")) throw web::HttpError(400, "Invalid file path: " + cleaned);

  const std::string not_found = "Could not find file in data catalog: " + cleaned;
  auto root = AbsolutePath(settings.DataCatalogDir);
  auto target = AbsolutePath(settings.DataCatalogDir + "/" + cleaned);
  if (!root || !target || !target->starts_with(*root)) throw web::HttpError(500, not_found);
  struct stat info {};
  if (::stat(target->c_str(), &info) != 0) throw web::HttpError(500, not_found);

  util::UploadSessionLookup session = util::GetUploadSessionID(ctx, nullptr);
  if (!session.ok()) throw web::HttpError(500, "Could not resolve session ID for upload: " + session.error);

  const std::string folder = util::UploadFolder(session.session_id);
  if (auto error = util::MakeDirectories(folder, 0700))
    throw web::HttpError(500, "Could not make upload directory: " + *error);
  PlaceLink(folder, cleaned, *target);
  ctx.NoContent(204);
  co_return;
}

}  // namespace handlers
