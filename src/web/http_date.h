#pragma once
// The date form of HTTP headers (Date, Last-Modified, Expires): "Mon, 02 Jan 2006 15:04:05 GMT".
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace web {

std::string HttpDate(std::chrono::system_clock::time_point time);
std::string HttpDate(std::time_t seconds);
// Reads the form above; nothing when the text is not one.
std::optional<std::time_t> ParseHttpDate(std::string_view text);

}  // namespace web
