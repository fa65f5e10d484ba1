#pragma once
// The logfmt line of the process logger: time=... level=... msg=..., one line each.
#include <string>
#include <string_view>

namespace util::logfmt {

// A field value: bare when it only holds ASCII letters, digits and - . _ / @ ^ +, else a double-quoted
// literal with escapes for quotes, backslashes, control characters and bytes that are not valid UTF-8.
std::string FormatValue(std::string_view value);

// That double-quoted literal, whatever the value holds.
std::string Quote(std::string_view value);

// "time=<time> level=<level> msg=<message>\n"; msg is left out when the message is empty.
std::string FormatLine(std::string_view time, std::string_view level, std::string_view message);

}  // namespace util::logfmt
