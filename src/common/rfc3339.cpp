/*
 * Converts between nanosecond time points and RFC 3339 text. FormatRFC3339Local splits a time into
 * whole seconds and a non-negative rest, then takes the calendar fields and the zone offset from
 * localtime_r. ParseRFC3339 reads the date and time at fixed positions, then an optional fraction
 * and a required zone, and yields nullopt on bad input.
 */
#include "common/rfc3339.h"

#include <cstdio>
#include <ctime>
#include <limits>

namespace util {
namespace {

using std::chrono::days;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using std::chrono::sys_days;
using std::chrono::year_month_day;

// Integer division rounds towards zero; the correction rounds down instead, so -1 divided by
// 1'000'000'000 gives -1, not 0.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Reads exactly `count` digits at `pos`.
std::optional<int> Digits(std::string_view text, size_t pos, size_t count) {
  if (pos + count > text.size()) return std::nullopt;
  int value = 0;
  for (size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

bool At(std::string_view text, size_t pos, char c) { return pos < text.size() && text[pos] == c; }

}  // namespace

int64_t UnixSeconds(TimePoint time) { return FloorDiv(time.time_since_epoch().count(), 1'000'000'000); }

std::string FormatRFC3339Local(TimePoint time) {
  const int64_t secs = UnixSeconds(time);
  // Because the seconds are rounded down, this stays within 0 to 999'999'999 before 1970 too: a
  // count of -1 gives second -1 and 999'999'999 nanoseconds.
  const int64_t nanos = time.time_since_epoch().count() - secs * 1'000'000'000;
  time_t t = static_cast<time_t>(secs);
  std::tm local{};
  localtime_r(&t, &local);

  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                        local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  std::string out(buf, n);
  if (nanos != 0) {
    // The zeros keep the place value: 5'000'000 prints as ".005000000" and is trimmed to ".005".
    // The trimming stops at a digit because nanos is not zero.
    std::snprintf(buf, sizeof buf, ".%09lld", static_cast<long long>(nanos));
    std::string fraction(buf);
    while (fraction.back() == '0') fraction.pop_back();
    out += fraction;
  }
  const long offset = local.tm_gmtoff;
  if (offset == 0) return out + "Z";
  // The sign is printed apart from the hours and minutes: -12600 gives 12600, then "-03:30".
  const long magnitude = offset < 0 ? -offset : offset;
  n = std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", offset < 0 ? '-' : '+', magnitude / 3600, magnitude / 60 % 60);
  return out + std::string(buf, n);
}

std::optional<TimePoint> ParseRFC3339(std::string_view text) {
  auto year = Digits(text, 0, 4), month = Digits(text, 5, 2), day = Digits(text, 8, 2);
  auto hour = Digits(text, 11, 2), minute = Digits(text, 14, 2), second = Digits(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second || !At(text, 4, '-') || !At(text, 7, '-') ||
      !(At(text, 10, 'T') || At(text, 10, 't')) || !At(text, 13, ':') || !At(text, 16, ':'))
    return std::nullopt;
  const year_month_day date{std::chrono::year(*year), std::chrono::month(*month), std::chrono::day(*day)};
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;

  size_t pos = 19;
  int64_t nanos = 0;
  if (At(text, pos, '.')) {
    size_t digits = 0;
    for (++pos; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos, ++digits)
      if (digits < 9) nanos = nanos * 10 + (text[pos] - '0');
    if (digits == 0) return std::nullopt;
    // Scales a short fraction to nanoseconds: ".25" is read as 25 and multiplied by ten seven
    // times, giving 250'000'000. Digits past the ninth were counted but not stored.
    for (; digits < 9; ++digits) nanos *= 10;
  }

  int64_t offset = 0;
  if (At(text, pos, 'Z') || At(text, pos, 'z')) {
    ++pos;
  } else if (At(text, pos, '+') || At(text, pos, '-')) {
    auto oh = Digits(text, pos + 1, 2), om = Digits(text, pos + 4, 2);
    if (!oh || !om || !At(text, pos + 3, ':') || *oh > 23 || *om > 59) return std::nullopt;
    offset = (*oh * 3600 + *om * 60) * (text[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;

  // Stay inside what a nanosecond count since 1970 can hold.
  const int64_t day_count = sys_days(date).time_since_epoch().count();
  // 106000 days are 9'158'400'000 seconds, and a signed 64-bit nanosecond count ends near
  // 9'223'372'036, so the time of day and the offset still fit below.
  if (day_count < -106000 || day_count > 106000) return std::nullopt;
  // The text holds local time, so its offset is subtracted: 12:00:00+02:00 is 10:00:00 UTC.
  const int64_t secs = day_count * 86400 + *hour * 3600 + *minute * 60 + *second - offset;
  return TimePoint(nanoseconds(secs * 1'000'000'000 + nanos));
}

}  // namespace util
