#pragma once
// RFC 3339 text for points in time: written in the server's local zone with up to nine fraction digits
// (trailing zeros dropped, "Z" for a zero offset), read back from any offset.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace util {

using TimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

std::string FormatRFC3339Local(TimePoint time);
std::optional<TimePoint> ParseRFC3339(std::string_view text);

// Whole seconds since the Unix epoch, the fraction dropped (towards minus infinity).
int64_t UnixSeconds(TimePoint time);

}  // namespace util
