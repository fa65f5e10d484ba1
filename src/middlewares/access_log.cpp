/*
 * Builds one access-log line by appending its parts in order to a single string. AccessLogLine
 * takes the values from a context whose answer is complete and stamps them with the current time;
 * FormatAccessLine does the assembly. The formatted time, cached per thread, is the one thing kept
 * between calls.
 */
#include "middlewares/access_log.h"

#include <cstdio>

#include "common/query_redaction.h"

namespace middlewares {
namespace {

// Formatted once per second and thread: every access line needs it.
const std::string& TimeCustom(std::time_t when) {
  // Each thread has its own copy, so no lock is needed. The returned reference shows new text once
  // the same thread asks for another second.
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

// Whole seconds and milliseconds: "12.503s".
std::string Seconds(std::chrono::nanoseconds duration) {
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
  char text[32];
  // 12045 ms splits into 12 and 45; the zero padding makes that "12.045s" rather than "12.45s".
  // Fractions of a millisecond were already cut off by the cast.
  int length = std::snprintf(text, sizeof text, "%lld.%03llds", static_cast<long long>(millis / 1000),
                             static_cast<long long>(millis % 1000));
  return std::string(text, static_cast<size_t>(length));
}

}  // namespace

std::string RemoteIp(const web::Request& request) {
  if (auto forwarded = request.headers.Get("X-Forwarded-For"); forwarded && !forwarded->empty()) {
    return std::string(forwarded->substr(0, forwarded->find(", ")));
  }
  if (auto real = request.headers.Get("X-Real-IP"); real && !real->empty()) return std::string(*real);
  return request.remote_address;
}

std::string FormatAccessLine(const web::Request& request, int status, uint64_t bytes_out, std::time_t when,
                             const std::optional<web::TakenOverTraffic>& taken_over) {
  std::string line = RemoteIp(request);
  line += " - - ";
  line += TimeCustom(when);
  line += " \"";
  line += request.method;
  line += ' ';
  // The target carries the query string, so secret values are masked before they reach the log.
  line += util::RedactSecretQueryValues(request.target);
  line += request.version == 10 ? " HTTP/1.0\" " : request.version == 20 ? " HTTP/2.0\" " : " HTTP/1.1\" ";
  line += std::to_string(status);
  line += ' ';
  line += std::to_string(bytes_out);
  if (taken_over) {
    line += " in=";
    line += std::to_string(taken_over->bytes_from_client);
    line += " duration=";
    line += Seconds(taken_over->duration);
  }
  line += '\n';
  return line;
}

std::string AccessLogLine(web::Context& context) {
  const web::Response& response = context.Res();
  return FormatAccessLine(context.Req(), response.status, response.bytes_sent, std::time(nullptr), response.taken_over);
}

}  // namespace middlewares
