/*
 * Settles the final form of an answer before it is sent. Both preparation functions run the
 * before-write hooks first, because a hook may still change the status, headers or body that the
 * later choices read. A whole answer then becomes either bytes in memory or an open file to send
 * in pieces; a streamed one gets an encoder or the length its handler declared.
 */
#include "web/answer_prep.h"

#include <charconv>
#include <cstdlib>
#include <ctime>

#include <boost/beast/http/status.hpp>

#include "web/http_date.h"

namespace web {
namespace {

constexpr uint64_t kWholeFileLimit = 256 * 1024;      // smaller files go out in one write with the header
constexpr uint64_t kGzipFileLimit = 8 * 1024 * 1024;  // larger files are sent uncompressed

bool UseGzip(const Response& response) {
  // A 206 is left alone because its range counts bytes of the unencoded file, and an existing
  // Content-Encoding means the body is already encoded.
  return response.gzip && !Bodiless(response.status) && response.status != 206 &&
         !response.headers.Has("Content-Encoding");
}

}  // namespace

const std::string& DateNow() {
  thread_local std::time_t cached_second = 0;
  thread_local std::string cached;
  std::time_t now = std::time(nullptr);
  if (now != cached_second) {
    cached_second = now;
    cached = HttpDate(now);
  }
  return cached;
}

bool Bodiless(int status) { return status < 200 || status == 204 || status == 304; }

void AppendStatusText(std::string& out, int status) {
  namespace http = boost::beast::http;
  // The longest int text, "-2147483648", takes 11 characters, so to_chars always has room.
  char digits[12];
  auto end = std::to_chars(digits, digits + sizeof digits, status).ptr;
  out.append(digits, end)
      .append(" ")
      .append(std::string_view(http::obsolete_reason(static_cast<http::status>(status))));
}

std::string StatusText(int status) {
  std::string text;
  AppendStatusText(text, status);
  return text;
}

void RunBeforeWrite(Response& response) {
  // Moved out first, so a hook that touches before_write cannot disturb this loop.
  auto hooks = std::move(response.before_write);
  for (auto& hook : hooks) hook(response);
  response.committed = true;
}

WholeBody PrepareWholeBody(const Request& request, Response& response) {
  RunBeforeWrite(response);
  WholeBody body;
  if (response.file_path) body.file = PrepareFileAnswer(request, response);
  // Asked after PrepareFileAnswer, which settles the status that UseGzip tests.
  bool gzip = UseGzip(response);
  // A 1 MiB file is read whole when it will be compressed, and otherwise stays a file.
  if (body.file && (body.file->length <= kWholeFileLimit || (gzip && body.file->length <= kGzipFileLimit))) {
    body.replaced = body.file->file.Read(body.file->offset, body.file->length);
    body.short_read = body.replaced->size() != body.file->length;
    // With the file dropped, Length and Bytes both go by `replaced`.
    body.file.reset();
  } else if (body.file) {
    gzip = false;
  } else if (response.file_path) {
    body.replaced.emplace();  // 304, 416 or a vanished file: nothing of the file goes out
  }
  if (gzip && !body.file && !body.Bytes(response).empty()) {
    body.replaced = GzipCompress(body.Bytes(response));
    response.headers.Set("Content-Encoding", "gzip");
  }
  return body;
}

StreamedBody PrepareStreamedBody(const Request& request, Response& response) {
  RunBeforeWrite(response);
  StreamedBody body;
  if (UseGzip(response)) {
    body.gzip = std::make_unique<GzipEncoder>();
    response.headers.Set("Content-Encoding", "gzip");
  } else if (auto declared = response.headers.Get("Content-Length")) {
    // Read only without gzip, since compression changes the number of bytes sent.
    body.declared_length = std::strtoull(std::string(*declared).c_str(), nullptr, 10);
  }
  body.discard = request.method == "HEAD" || Bodiless(response.status);
  return body;
}

}  // namespace web
