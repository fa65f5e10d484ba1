#include <cstdlib>
#include <string>
#include <vector>

#include "config/settings.h"
#include "handlers/upload_handlers.h"
#include "request/upload.h"
#include "web/multipart_reader.h"

namespace handlers {
namespace {

constexpr std::string_view kReadOnly = "Uploads disabled: server running in read-only mode";

// File parts beyond the memory budget are spooled to the process's temporary folder.
web::FormLimits UploadFormLimits() {
  web::FormLimits limits;
  const char* tmpdir = std::getenv("TMPDIR");
  limits.spool_dir = tmpdir && *tmpdir ? tmpdir : "/tmp";
  return limits;
}

}  // namespace

web::Task<> Upload(web::Context& ctx) {
  const auto& settings = config::Get();
  web::MultipartForm form;
  try {
    form = co_await web::ReadMultipartForm(ctx.Body(), ctx.Req().headers.Get("Content-Type").value_or(""),
                                           UploadFormLimits());
  } catch (const web::HttpError& failure) {  // a body over the bound, or one that broke off
    ctx.String(failure.Status(), failure.Message());
    co_return;
  } catch (const web::MultipartError& failure) {
    ctx.String(500, failure.what());
    co_return;
  }

  util::UploadSessionLookup session = util::GetUploadSessionID(ctx, &form);
  if (!session.ok()) {
    ctx.String(500, "Could not resolve session ID for upload: " + session.error);
    co_return;
  }

  // Every name is checked before anything is stored.
  std::vector<std::string> names;
  for (const web::FormFile& file : form.files) {
    std::string error;
    auto name = util::UploadFileName(file.Filename(), &error);
    if (!name) {
      ctx.String(400, error);
      co_return;
    }
    if (settings.UploadExtensionCheck && !util::IsSupportedFileUploadExtension(util::UploadExtension(*name))) {
      ctx.String(400, "file extension unsupported: " + *name);
      co_return;
    }
    names.push_back(std::move(*name));
  }
  if (settings.ReadOnly) {
    ctx.String(401, kReadOnly);
    co_return;
  }
  if (form.files.empty()) {
    ctx.String(200, "");
    co_return;
  }

  // Files stored before a failure stay; the answer is 202 only when all are stored.
  const std::string folder = util::UploadFolder(session.session_id);
  std::string stored;
  for (size_t i = 0; i < form.files.size(); ++i) {
    if (auto error = util::SaveFileToLocalDir(form.files[i], names[i], folder)) {
      ctx.String(500, *error);
      co_return;
    }
    stored += names[i];
  }
  ctx.String(202, stored);
}

}  // namespace handlers
