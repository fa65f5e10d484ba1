/*
 * Turns an already open file into the committed answer of a request, to be downloaded under a
 * given name.
 */
#include "web/attachment.h"

#include <memory>

#include "common/logfmt.h"

namespace web {

std::string AttachmentDisposition(std::string_view name) { return "attachment; filename=" + util::logfmt::Quote(name); }

void SendAttachment(Context& ctx, OpenFile file, const std::string& name) {
  Response& response = ctx.Res();
  if (response.committed) return;  // the first answer stands
  response.status = 200;
  response.headers.Set("Content-Disposition", AttachmentDisposition(name));
  response.open_file = std::make_shared<OpenFile>(std::move(file));
  // The download name, not a place on disk: the file may already be unlinked.
  response.file_path = name;
  response.committed = true;
}

}  // namespace web
