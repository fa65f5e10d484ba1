/*
 * Converts between UTC times in seconds and the text of HTTP date headers. The time_point overload
 * reduces its argument to a time_t, so one function settles the format; parsing goes through
 * strptime and timegm.
 */
#include "web/http_date.h"

#include <ctime>
#include <string_view>

namespace web {

// "%a, %d %b %Y %H:%M:%S GMT" written by hand: strftime consults the locale on every call, and every file
// answer carries one of these.
std::string HttpDate(std::time_t seconds) {
  static constexpr std::string_view kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm utc{};
  // The writing below gives the year exactly four digits, so a year outside 0 to 9999, or a failed
  // conversion, goes to strftime instead.
  if (gmtime_r(&seconds, &utc) == nullptr || utc.tm_year + 1900 < 0 || utc.tm_year + 1900 > 9999) {
    char text[64];
    size_t length = std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
    return std::string(text, length);
  }
  auto two = [](std::string& out, int value) {
    out.push_back(static_cast<char>('0' + value / 10));
    out.push_back(static_cast<char>('0' + value % 10));
  };
  std::string out;
  out.reserve(29);
  out.append(kDays[utc.tm_wday]).append(", ");
  two(out, utc.tm_mday);
  out.append(" ").append(kMonths[utc.tm_mon]).append(" ");
  const int year = utc.tm_year + 1900;
  // 2006 goes out as 20 and then 06, since the lambda holds for 0 to 99 alone.
  two(out, year / 100);
  two(out, year % 100);
  out.push_back(' ');
  two(out, utc.tm_hour);
  out.push_back(':');
  two(out, utc.tm_min);
  out.push_back(':');
  two(out, utc.tm_sec);
  out.append(" GMT");
  return out;
}

std::string HttpDate(std::chrono::system_clock::time_point time) {
  return HttpDate(std::chrono::system_clock::to_time_t(time));
}

std::optional<std::time_t> ParseHttpDate(std::string_view text) {
  std::string copy(text);
  std::tm utc{};
  const char* end = strptime(copy.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &utc);
  if (end == nullptr || *end != '\0') return std::nullopt;
  // timegm reads the fields as UTC, where mktime would apply the server's time zone.
  return timegm(&utc);
}

}  // namespace web
