#pragma once
// Files sent as downloads: an already open file under a name of the handler's choosing.
#include <string>
#include <string_view>

#include "web/context.h"
#include "web/file_answer.h"

namespace web {

// "attachment; filename=" and the name in double quotes; a control character, a quote or a backslash in
// the name is written as a backslash escape, so the name can neither end the value nor break the header.
std::string AttachmentDisposition(std::string_view name);

// Answers 200 with `file` as an attachment named `name`: the content type from the name's extension (else
// from the content), the length and Last-Modified from the file. The file may already be unlinked.
void SendAttachment(Context& ctx, OpenFile file, const std::string& name);

}  // namespace web
