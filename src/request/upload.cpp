/*
 * Decides where an upload goes and stores it there. GetUploadSessionID finds the session,
 * UploadFolder turns it into a directory path, and UploadFileName and UploadExtension cut the
 * stored name and its extension out of what the client sent. SaveFileToLocalDir does the writing:
 * WriteTemporary places the content under a temporary name, by link or by copy, and a rename then
 * gives it its final one. It does not check the name itself, so pass it one that UploadFileName
 * has accepted.
 */
#include "request/upload.h"
#include "web/file_answer.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <nlohmann/json.hpp>

#include "common/atomic_file.h"
#include "common/files.h"
#include "common/path_clean.h"
#include "config/settings.h"
#include "constants/upload_extensions.h"
#include "services/db_sessions.h"

namespace util {
namespace {

std::string Sha256Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  // High half of the byte first: 0xAF becomes "af".
  for (unsigned int i = 0; i < length; ++i) hex += {kHex[digest[i] >> 4], kHex[digest[i] & 15]};
  return hex;
}

// Copies the content into `fd`; false with errno set on failure.
bool CopyContent(const web::FormFile& file, int fd) {
  const web::OpenFile* spool = file.Spool();
  if (!spool) return web::WriteAll(fd, file.Memory());
  constexpr size_t kPiece = 1 << 20;
  for (uint64_t offset = 0; offset < file.Size();) {
    std::string piece = spool->Read(offset, kPiece);
    // An empty piece before Size() bytes are through would leave the offset standing still and the
    // loop endless. errno is set by hand because WriteTemporary builds its message from it.
    if (piece.empty()) {
      errno = EIO;
      return false;
    }
    if (!web::WriteAll(fd, piece)) return false;
    offset += piece.size();
  }
  return true;
}

// Puts the content at `temporary` in the folder: a spooled part on the same file system is linked there
// as it is (it was made with the mode of an uploaded file), anything else is copied.
std::optional<std::string> WriteTemporary(const web::FormFile& file, int folder, const std::string& temporary,
                                          const std::string& name) {
  if (const web::OpenFile* spool = file.Spool()) {
    std::string self = "/proc/self/fd/" + std::to_string(spool->Fd());
    // AT_SYMLINK_FOLLOW makes the link point at the open file behind the /proc entry, not at the
    // entry itself. A failure, such as a spool on another file system, is not reported but falls
    // through to the copy.
    if (::linkat(AT_FDCWD, self.c_str(), folder, temporary.c_str(), AT_SYMLINK_FOLLOW) == 0) return std::nullopt;
  }
  // O_EXCL refuses a name that already exists, so the copy cannot land in another file; the
  // resulting EEXIST makes SaveFileToLocalDir draw a new name.
  web::OpenFile out(::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (out.Fd() < 0) return util::FileError("open", name, errno);
  if (!CopyContent(file, out.Fd())) {
    // The text is made before unlinkat, which may overwrite errno.
    std::string error = util::FileError("write", name, errno);
    ::unlinkat(folder, temporary.c_str(), 0);
    return error;
  }
  return std::nullopt;
}

}  // namespace

UploadSessionLookup GetUploadSessionID(web::Context& ctx, const web::MultipartForm* form) {
  std::optional<std::string> sent = form ? form->Value("sessionid") : ctx.Req().FormValue("sessionid");
  // Looked at only when the streamed form has no such field. A field that is present but empty
  // skips the query and ends in the session lookup below.
  if (form && !sent && ctx.Req().HasQueryParam("sessionid")) sent = ctx.Req().QueryParam("sessionid");
  if (sent && !sent->empty() && *sent != config::Get().SubstituteSessionID) return {*sent, {}};
  SessionIDLookup lookup = GetSessionID(ctx);
  return {lookup.session_id, lookup.error};
}

std::string UploadFolder(std::string_view session_id) {
  // The hash gives a folder name of 64 hex digits, so no character of the identifier itself
  // reaches the path.
  std::string digest = Sha256Hex(LastPathElement(CleanPathLexically(session_id)));
  return util::JoinPath(util::JoinPath(config::Get().DataDir, "import"), digest);
}

bool IsSupportedFileUploadExtension(std::string_view extension) {
  while (!extension.empty() && extension.front() == '.') extension.remove_prefix(1);
  const auto& additional = config::Get().AdditionalFileUploadExtensions;
  return std::find(additional.begin(), additional.end(), extension) != additional.end() ||
         std::find(constants::FileUploadExtensions.begin(), constants::FileUploadExtensions.end(), extension) !=
             constants::FileUploadExtensions.end();
}

std::optional<std::string> UploadFileName(const std::string& sent, std::string* error) {
  std::string name = sent.substr(sent.rfind('/') + 1);  // npos + 1 is 0: the whole name
  // A NUL byte would cut the name short where renameat takes it as a C string. A sent name of
  // "data/" fails here too, as nothing follows its slash.
  if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string::npos) {
    *error =
        "invalid file name: " + nlohmann::json(sent).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return std::nullopt;
  }
  return name;
}

std::string_view UploadExtension(std::string_view name) {
  size_t dot = name.rfind('.');
  // "a.tar.gz" gives ".gz". The result is a view into the name's own characters, so it must not
  // outlive them.
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

std::optional<std::string> SaveFileToLocalDir(const web::FormFile& file, const std::string& name,
                                              const std::string& folder) {
  if (auto error = util::MakeDirectories(folder, 0750)) return error;
  // The steps below work relative to this descriptor, so they stay in the same directory even if
  // its path changes meanwhile.
  web::OpenFile directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.Fd() < 0) return util::FileError("open", folder, errno);
  std::string temporary;
  std::optional<std::string> error;
  for (int attempt = 0; attempt < 5; ++attempt) {  // a name taken by chance: draw another
    temporary = ".upload-" + RandomFileSuffix();
    error = WriteTemporary(file, directory.Fd(), temporary, name);
    if (!error || errno != EEXIST) break;
  }
  if (error) return error;
  // Within one directory the rename swaps the name over in one step: a reader finds either the old
  // file or the whole new one.
  if (::renameat(directory.Fd(), temporary.c_str(), directory.Fd(), name.c_str()) != 0) {
    std::string failure = util::FileError("rename", name, errno);
    ::unlinkat(directory.Fd(), temporary.c_str(), 0);
    return failure;
  }
  return std::nullopt;
}

}  // namespace util
