#include "middlewares/access_log.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace middlewares {
namespace {

bool SecretParameter(std::string_view name) {
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  static constexpr std::array<std::string_view, 7> kSecretWords = {"pass", "token", "key", "secret",
                                                                   "session", "sid", "auth"};
  return std::any_of(kSecretWords.begin(), kSecretWords.end(),
                     [&](std::string_view word) { return lower.find(word) != std::string::npos; });
}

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

std::string RedactTarget(std::string_view target) {
  size_t question = target.find('?');
  if (question == std::string_view::npos) return std::string(target);
  std::string out(target.substr(0, question + 1));
  std::string_view query = target.substr(question + 1);
  bool first = true;
  while (true) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    if (!first) out += '&';
    first = false;
    size_t eq = pair.find('=');
    if (eq != std::string_view::npos && SecretParameter(pair.substr(0, eq))) {
      out.append(pair.substr(0, eq + 1)).append("REDACTED");
    } else {
      out.append(pair);
    }
    if (amp == std::string_view::npos) break;
    query = query.substr(amp + 1);
  }
  return out;
}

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
  line += RedactTarget(request.target);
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
