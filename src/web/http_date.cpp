#include "web/http_date.h"

#include <ctime>

namespace web {

std::string HttpDate(std::time_t seconds) {
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[40];
  size_t length = std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
  return std::string(text, length);
}

std::string HttpDate(std::chrono::system_clock::time_point time) {
  return HttpDate(std::chrono::system_clock::to_time_t(time));
}

std::optional<std::time_t> ParseHttpDate(std::string_view text) {
  std::string copy(text);
  std::tm utc{};
  const char* end = strptime(copy.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &utc);
  if (end == nullptr || *end != '\0') return std::nullopt;
  return timegm(&utc);
}

}  // namespace web
