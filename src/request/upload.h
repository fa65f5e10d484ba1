#pragma once
// Helpers of the upload and data-catalog link routes: which session folder receives files, which names and
// extensions an upload may have, and how one uploaded file is stored.
#include <optional>
#include <string>
#include <string_view>

#include "web/context.h"
#include "web/multipart_reader.h"

namespace util {

struct UploadSessionLookup {
  std::string session_id;
  std::string error;
  bool ok() const { return error.empty(); }
};

// The session whose folder receives the files: the form's "sessionid" (from `form` when the body was read as
// a stream, else from the whole body's form; the URL's query when the body has none) unless it is empty or
// the substitute identifier, else the session the claims hold for the request's database.
UploadSessionLookup GetUploadSessionID(web::Context& ctx, const web::MultipartForm* form);

// The import folder of a session: import/<hex SHA-256 of the cleaned identifier's last element> in the data
// directory.
std::string UploadFolder(std::string_view session_id);

// True when `extension` (leading "." ignored) is one of the configured or built-in upload extensions; case
// counts.
bool IsSupportedFileUploadExtension(std::string_view extension);

// The name an uploaded file is stored under: the text after the last "/" of the name the client sent.
// Nothing, with the reason in `*error`, when that is empty, "." or "..", or holds a NUL byte.
std::optional<std::string> UploadFileName(const std::string& sent, std::string* error);

// The extension the check looks at: from the last "." of the name to its end ("" without one).
std::string_view UploadExtension(std::string_view name);

// Stores one uploaded file as `name` in `folder` (made with its parents, mode 0750). The content goes to a
// temporary file beside it that is then renamed over the name: two uploads of one name never mix, and a link
// of that name is replaced, never written through. The error's text, or nothing.
std::optional<std::string> SaveFileToLocalDir(const web::FormFile& file, const std::string& name,
                                              const std::string& folder);

}  // namespace util
