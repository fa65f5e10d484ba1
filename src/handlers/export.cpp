/*
 * Takes an export from form fields to a download. Export binds the fields, has validateOptions
 * check them, lets CopyTo produce the file, then opens, unlinks and sends it. The order matters:
 * the options are checked before a path is built from them, and the file is opened before it is
 * unlinked, so that the descriptor still reaches the data. A refused option or a failed CopyTo
 * answers 400, a result that cannot be opened 500.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>

#include "common/log.h"
#include "config/settings.h"
#include "handlers/export_handlers.h"
#include "models/export_options.h"
#include "request/bind.h"
#include "request/cookies.h"
#include "services/copy_to.h"
#include "services/db_operations.h"
#include "web/attachment.h"

namespace handlers {
namespace {

// With both slashes in this set, an accepted file name is a single path element.
constexpr std::string_view kForbiddenNameCharacters = "/\\'\"*?<>:|";

// On failure returns nothing and leaves the reason in `error`, which Export logs but does not
// send.
std::optional<models::ExportOptions> BindExportOptions(const web::Request& request, std::string* error) {
  auto fields = util::BindTextFields(request, {"sql", "filename", "layername", "filetype", "compression"}, error);
  if (!fields) return std::nullopt;
  return models::ExportOptions{(*fields)["sql"], (*fields)["filename"], (*fields)["layername"], (*fields)["filetype"],
                               (*fields)["compression"]};
}

// The first check that the options fail, the query (validated by the database server) first; empty when
// they all pass.
web::Task<std::string> validateOptions(const std::string& session, const models::ExportOptions& options) {
  try {
    co_await util::ValidateSQL(session, options.SQL);
  } catch (const std::exception& e) {
    co_return std::string("could not validate sql: ") + e.what();
  }
  const std::string& name = options.FileName;
  // "." and ".." contain no forbidden character, so they need their own test; "a/b" fails at the
  // slash.
  if (name.empty() || name == "." || name == ".." || name.find_first_of(kForbiddenNameCharacters) != std::string::npos)
    co_return "invalid file name";
  // There is no default type: an empty one is refused, and the comparison is case-sensitive, so
  // "CSV" fails too.
  if (options.FileType != "csv" && options.FileType != "geojson" && options.FileType != "geojsonl")
    co_return "unknown file type: must be csv, geojson, or geojsonl";
  if (options.LayerName.find('\'') != std::string::npos)
    co_return "invalid layer name - must not contain any single quotes";
  const std::string& compression = options.Compression;
  // Unlike the file type, compression may be left empty.
  if (!compression.empty() && compression != "none" && compression != "gzip" && compression != "zip")
    co_return "invalid compression - must be none, gzip, or zip";
  co_return "";
}

// Takes the error number as an argument, so the caller must read errno before another call can
// overwrite it.
std::string SystemError(const char* operation, const std::string& path, int error) {
  return std::string(operation) + " " + path + ": " + std::system_category().message(error);
}

// Opens the regular file at `path`; the reason (naming `shown_path`) when it cannot be sent.
std::string OpenRegularFile(const std::string& path, const std::string& shown_path, web::OpenFile& file) {
  file = web::OpenFile(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info {};
  // When open fails, the short circuit skips fstat and errno is still the one open set. A failed
  // fstat is reported under the same "open" label.
  if (file.Fd() < 0 || ::fstat(file.Fd(), &info) != 0) return SystemError("open", shown_path, errno);
  // A folder can be opened read-only as well, so success of open alone does not prove there is a
  // file to send.
  if (!S_ISREG(info.st_mode)) return "open " + shown_path + ": not a regular file";
  return "";
}

}  // namespace

web::Task<> Export(web::Context& ctx) {
  std::string error;
  std::optional<models::ExportOptions> options = BindExportOptions(ctx.Req(), &error);
  if (!options) {
    util::log::Error("Export request failure: " + error);
    co_return ctx.NoContent(400);
  }
  const std::string session = util::GetSessionIDFromCtx(ctx);  // answers 500 itself when there is none

  // An empty string stands for acceptance, so each refusal must carry some text.
  if (std::string refusal = co_await validateOptions(session, *options); !refusal.empty()) {
    util::log::Error("Bad export options: " + refusal);
    co_return ctx.String(400, "Could not export: " + refusal);
  }
  try {
    co_await util::CopyTo(session, *options);
  } catch (const std::exception& e) {
    util::log::Error(std::string("Could not export: ") + e.what());
    co_return ctx.String(400, std::string("Could not export: ") + e.what());
  }

  // The session identifier names the folder; log lines show it redacted.
  const std::string name = options->ExportFileName();
  const std::string folder = config::Get().DataDir + "/export/";
  const std::string path = folder + session + "/" + name;
  const std::string logged_path = folder + "REDACTED/" + name;
  web::OpenFile file;
  if (std::string failure = OpenRegularFile(path, logged_path, file); !failure.empty()) {
    util::log::Error("Could not send export with path " + logged_path + ": " + failure);
    co_return ctx.NoContent(500);
  }
  // Removed while open: the descriptor supplies the body, and nothing stays behind whatever the client does.
  if (::unlink(path.c_str()) != 0)
    util::log::Warning("Couldn't remove export: " + SystemError("remove", logged_path, errno));
  // The descriptor's ownership passes to the answer; `file` must not be used after this.
  web::SendAttachment(ctx, std::move(file), name);
}

}  // namespace handlers
