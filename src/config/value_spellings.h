#pragma once
// How the command line, the environment and the configuration file spell switches, whole numbers,
// durations and lists.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/settings.h"

namespace config {

// "1", "t", "T", "TRUE", "true", "True" and the matching false spellings; nothing for any other text.
std::optional<bool> ParseSwitch(std::string_view text);

// Decimal, 0x / 0o / 0b prefixes, a leading 0 for octal, an optional sign, underscores between digits.
std::optional<int64_t> ParseWholeNumber(std::string_view text, std::string* error);

// A duration text with units ("90s", "1h30m", "1.5ms", "-2h"); "0" alone is zero.
std::optional<Duration> ParseDuration(std::string_view text, std::string* error);

// The duration text that ParseDuration reads back: "1h0m0s", "1.5s", "250ms", "0s".
std::string FormatDuration(Duration duration);

// A count of minutes as a duration, held at the largest duration either way instead of overflowing.
Duration MinutesToDuration(int64_t minutes);

// One CSV record: comma-separated fields, double quotes around a field that holds commas or quotes.
std::optional<std::vector<std::string>> SplitCsv(std::string_view text, std::string* error);

// Splits at runs of white space, dropping empty pieces.
std::vector<std::string> SplitFields(std::string_view text);

// Splits at every comma and trims full stops and blanks from both ends of each piece.
std::vector<std::string> parseAdditionalFileUploadExtensions(std::string_view text);

}  // namespace config
