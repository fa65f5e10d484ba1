#pragma once
// What every protocol does to an answer before its bytes go out: the last-word hooks, the Date header, gzip,
// and the choice between a body held in memory and a file sent in pieces.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "web/context.h"
#include "web/file_answer.h"
#include "web/gzip_encoder.h"

namespace web {

// The current time as an HTTP date, formatted once a second.
const std::string& DateNow();  // the calling thread's copy

// Statuses whose answers never carry a body.
bool Bodiless(int status);

// "413 Request Entity Too Large": the status and its reason phrase.
std::string StatusText(int status);
void AppendStatusText(std::string& out, int status);

// Runs the hooks that must see the answer just before its header is written, and marks it committed.
void RunBeforeWrite(Response& response);

// A whole (not streamed) answer, ready to send: the hooks have run, a file answer has its status and headers,
// and the body is compressed when the gzip step asked for it.
struct WholeBody {
  std::optional<FileBody> file;         // a large file, sent in pieces
  std::optional<std::string> replaced;  // a small file read whole, or the compressed body
  bool short_read = false;              // the file shrank while it was read whole

  std::string_view Bytes(const Response& response) const { return replaced ? *replaced : response.body; }
  uint64_t Length(const Response& response) const { return file ? file->length : Bytes(response).size(); }
};
WholeBody PrepareWholeBody(const Request& request, Response& response);

// The first write of a streamed answer: the hooks have run and Content-Encoding is set when compressing.
struct StreamedBody {
  std::unique_ptr<GzipEncoder> gzip;
  std::optional<uint64_t> declared_length;  // the handler's Content-Length, when not compressing
  bool discard = false;                     // HEAD or a bodiless status: nothing of the body goes out
};
StreamedBody PrepareStreamedBody(const Request& request, Response& response);

}  // namespace web
