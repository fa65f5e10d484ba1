#include "middlewares/access_log.h"

#include "util/query_redaction.h"

namespace middlewares {
namespace {

// Formatted once per second and thread: every access line needs it.
const std::string& TimeCustom(std::time_t when) {
  thread_local std::time_t cached_second = -1;
  thread_local std::string cached;
  if (when == cached_second) return cached;
  std::tm local{};
  localtime_r(&when, &local);
  char text[40];
  size_t length = std::strftime(text, sizeof text, "[%d/%b/%Y:%H:%M:%S %z]", &local);
  cached.assign(text, length);
  cached_second = when;
  return cached;
}

}  // namespace

std::string RemoteIp(const web::Request& request) {
  if (auto forwarded = request.headers.Get("X-Forwarded-For"); forwarded && !forwarded->empty()) {
    return std::string(forwarded->substr(0, forwarded->find(", ")));
  }
  if (auto real = request.headers.Get("X-Real-IP"); real && !real->empty()) return std::string(*real);
  return request.remote_address;
}

std::string FormatAccessLine(const web::Request& request, int status, uint64_t bytes_out, std::time_t when) {
  std::string line = RemoteIp(request);
  line += " - - ";
  line += TimeCustom(when);
  line += " \"";
  line += request.method;
  line += ' ';
  line += util::RedactSecretQueryValues(request.target);
  line += request.version == 10 ? " HTTP/1.0\" " : request.version == 20 ? " HTTP/2.0\" " : " HTTP/1.1\" ";
  line += std::to_string(status);
  line += ' ';
  line += std::to_string(bytes_out);
  line += '\n';
  return line;
}

std::string AccessLogLine(web::Context& context) {
  return FormatAccessLine(context.Req(), context.Res().status, context.Res().bytes_sent, std::time(nullptr));
}

}  // namespace middlewares
