/*
 * Converts option values between text and their types, and splits list texts. Parsers return
 * nothing for text they cannot read, and those with an error parameter put the reason there;
 * MinutesToDuration clamps instead of failing. Whole numbers and durations are summed as unsigned
 * magnitudes against a limit of 2^63 for negative values and 2^63 - 1 for others. Overflow is thus
 * caught before it can happen, and the sign is applied last.
 */
#include "config/value_spellings.h"

#include <array>
#include <cctype>
#include <limits>

#include "common/text.h"

namespace config {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  // Larger than every base in use, so the caller's digit >= base test rejects the character.
  return 99;
}

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Underscores may only stand between digits, or between a base prefix and a digit.
bool UnderscoresWellPlaced(std::string_view digits, bool has_prefix) {
  // With a prefix "0x_ff" passes; "1__0" fails inside the loop and "1_" at the final test.
  char previous = has_prefix ? '0' : '_';  // a prefix counts as a digit on its left
  if (!has_prefix && !digits.empty() && digits.front() == '_') return false;
  for (char c : digits) {
    if (c == '_' && previous == '_') return false;
    previous = c;
  }
  return previous != '_';
}

}  // namespace

// Only the listed spellings count: "yes" or "tRUE" gives nothing, which FromEnvironmentText turns
// into false.
std::optional<bool> ParseSwitch(std::string_view text) {
  static constexpr std::array<std::string_view, 6> kTrue{"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::array<std::string_view, 6> kFalse{"0", "f", "F", "FALSE", "false", "False"};
  for (auto spelling : kTrue)
    if (text == spelling) return true;
  for (auto spelling : kFalse)
    if (text == spelling) return false;
  return std::nullopt;
}

std::optional<int64_t> ParseWholeNumber(std::string_view text, std::string* error) {
  // Messages quote the whole text, since rest has already lost its sign or prefix when a check
  // fails.
  auto fail = [&](std::string_view reason) -> std::optional<int64_t> {
    *error = "parsing " + Quoted(text) + ": " + std::string(reason);
    return std::nullopt;
  };
  std::string_view rest = text;
  bool negative = false;
  if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
    negative = rest[0] == '-';
    rest.remove_prefix(1);
  }
  if (rest.empty()) return fail("invalid syntax");
  int base = 10;
  bool has_prefix = false;
  // "0x1f" is 31, "0b101" is 5, and both "0o17" and "017" are 15. A lone "0" is too short for a
  // prefix and stays decimal.
  if (rest.size() >= 2 && rest[0] == '0') {
    char marker = util::AsciiLower(rest[1]);
    if (marker == 'x' || marker == 'o' || marker == 'b') {
      base = marker == 'x' ? 16 : marker == 'o' ? 8 : 2;
      has_prefix = true;
      rest.remove_prefix(2);
    } else {
      base = 8;
      rest.remove_prefix(1);
      has_prefix = true;  // the leading 0 acts as a prefix for underscores
    }
  }
  if (rest.empty() && base != 8) return fail("invalid syntax");
  if (!UnderscoresWellPlaced(rest, has_prefix)) return fail("invalid syntax");
  // The negative range reaches one further than the positive one.
  uint64_t limit = negative ? uint64_t{1} << 63 : static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  uint64_t value = 0;
  for (char c : rest) {
    if (c == '_') continue;
    int digit = DigitValue(c);
    if (digit >= base) return fail("invalid syntax");
    // Tested before multiplying, so value cannot wrap. In base 10, after 922337203685477580 a
    // positive number may still take the digit 7 but not 8.
    if (value > (limit - digit) / base) return fail("value out of range");
    value = value * base + digit;
  }
  // 2^63 does not fit a positive int64, so the minimum is returned directly instead of by
  // negation.
  if (negative)
    return value == (uint64_t{1} << 63) ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(value);
  return static_cast<int64_t>(value);
}

// Adds up pairs of number and unit: "1h30m" is 3600 s + 1800 s = 5400 s. Units may come in any
// order and repeat; one sign at the front covers the whole sum.
std::optional<Duration> ParseDuration(std::string_view text, std::string* error) {
  auto fail = [&](std::string_view reason) -> std::optional<Duration> {
    *error = "time: " + std::string(reason) + " " + Quoted(text);
    return std::nullopt;
  };
  struct Unit {
    std::string_view name;
    uint64_t nanoseconds;
  };
  // The micro sign and the Greek letter mu look alike but differ in UTF-8, so both byte forms are
  // listed.
  static const Unit kUnits[] = {{"ns", 1},       {"us", 1000},         {"\xC2\xB5s", 1000},   {"\xCE\xBCs", 1000},
                                {"ms", 1000000}, {"s", 1000000000ULL}, {"m", 60000000000ULL}, {"h", 3600000000000ULL}};
  std::string_view rest = text;
  bool negative = false;
  if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
    negative = rest[0] == '-';
    rest.remove_prefix(1);
  }
  // Zero is the one number accepted without a unit, with or without a sign.
  if (rest == "0") return Duration::zero();
  if (rest.empty()) return fail("invalid duration");
  const uint64_t limit = negative ? uint64_t{1} << 63 : static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  uint64_t total = 0;
  while (!rest.empty()) {
    // Whole part, then an optional fraction.
    uint64_t whole = 0;
    bool whole_overflow = false;
    size_t i = 0;
    while (i < rest.size() && std::isdigit(static_cast<unsigned char>(rest[i]))) {
      if (whole > (limit - (rest[i] - '0')) / 10) whole_overflow = true;
      if (!whole_overflow) whole = whole * 10 + (rest[i] - '0');
      ++i;
    }
    bool had_whole = i > 0;
    if (whole_overflow) return fail("invalid duration");
    double fraction = 0, scale = 1;
    bool had_fraction = false;
    if (i < rest.size() && rest[i] == '.') {
      ++i;
      while (i < rest.size() && std::isdigit(static_cast<unsigned char>(rest[i]))) {
        scale /= 10;
        fraction += (rest[i] - '0') * scale;
        had_fraction = true;
        ++i;
      }
    }
    // "1.s" and ".5s" both pass; a dot without a digit on either side does not.
    if (!had_whole && !had_fraction) return fail("invalid duration");
    rest.remove_prefix(i);
    size_t unit_length = 0;
    // The unit runs to the next digit or dot, so in "1h-30m" it is "h-", which is unknown.
    while (unit_length < rest.size() && rest[unit_length] != '.' &&
           !std::isdigit(static_cast<unsigned char>(rest[unit_length])))
      ++unit_length;
    if (unit_length == 0) return fail("missing unit in duration");
    std::string_view unit_name = rest.substr(0, unit_length);
    rest.remove_prefix(unit_length);
    const Unit* unit = nullptr;
    for (const auto& candidate : kUnits)
      if (candidate.name == unit_name) unit = &candidate;
    if (unit == nullptr) {
      *error = "time: unknown unit " + Quoted(unit_name) + " in duration " + Quoted(text);
      return std::nullopt;
    }
    // Dividing the limit first keeps the product below from wrapping.
    if (whole > limit / unit->nanoseconds) return fail("invalid duration");
    // The fraction is cut to whole nanoseconds: "1.5us" is 1000 + 500, but "1.5ns" is 1. It adds
    // at most one unit to a product within the limit, so the sum still fits 64 bits.
    uint64_t part = whole * unit->nanoseconds + static_cast<uint64_t>(fraction * unit->nanoseconds);
    if (part > limit || total > limit - part) return fail("invalid duration");
    total += part;
  }
  if (negative)
    return Duration(total == (uint64_t{1} << 63) ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(total));
  return Duration(static_cast<int64_t>(total));
}

// The size picks the form: below one second a single unit, as in "1.5ms", and from there on hours,
// minutes and seconds.
std::string FormatDuration(Duration duration) {
  int64_t count = duration.count();
  if (count == 0) return "0s";
  bool negative = count < 0;
  // Negating as unsigned also works for the int64 minimum, whose magnitude is 2^63.
  uint64_t u = negative ? 0 - static_cast<uint64_t>(count) : static_cast<uint64_t>(count);
  // Writes u / 10^digits with its fraction trimmed of trailing zeros.
  auto with_fraction = [](uint64_t value, int digits) {
    uint64_t divisor = 1;
    for (int i = 0; i < digits; ++i) divisor *= 10;
    std::string text = std::to_string(value / divisor);
    uint64_t fraction = value % divisor;
    if (fraction != 0) {
      std::string fraction_text = std::to_string(fraction);
      // Restores the leading zeros that to_string drops: 1050000 with 6 digits leaves 50000,
      // padded to "050000" and trimmed to "05", giving "1.05ms".
      fraction_text.insert(0, digits - fraction_text.size(), '0');
      while (fraction_text.back() == '0') fraction_text.pop_back();
      text += "." + fraction_text;
    }
    return text;
  };
  std::string text;
  if (u < 1000) {
    text = std::to_string(u) + "ns";
  } else if (u < 1000000) {
    text = with_fraction(u, 3) + "\xC2\xB5s";
  } else if (u < 1000000000) {
    text = with_fraction(u, 6) + "ms";
  } else {
    uint64_t seconds_total = u / 1000000000;
    // Takes only the part within the minute: 90.5 s leaves 30.5 s here and prints as "1m30.5s".
    std::string seconds = with_fraction(u % 60000000000ULL, 9) + "s";
    uint64_t minutes_total = seconds_total / 60;
    if (minutes_total == 0) {
      text = seconds;
    } else {
      uint64_t hours = minutes_total / 60;
      // Minutes and seconds are written even when they are 0, so one hour is "1h0m0s".
      text = std::to_string(minutes_total % 60) + "m" + seconds;
      if (hours > 0) text = std::to_string(hours) + "h" + text;
    }
  }
  return negative ? "-" + text : text;
}

Duration MinutesToDuration(int64_t minutes) {
  // 153722867 minutes, the most whose nanoseconds fit an int64; beyond it the multiplication would
  // overflow.
  constexpr int64_t kLimit = std::numeric_limits<int64_t>::max() / 60'000'000'000LL;
  if (minutes > kLimit) return Duration::max();
  if (minutes < -kLimit) return Duration::min();
  return std::chrono::minutes(minutes);
}

// Reads the text as a single record, line breaks being ordinary characters. Empty text gives one
// empty field, and "a," gives "a" and an empty field. Columns in messages count bytes from 1.
std::optional<std::vector<std::string>> SplitCsv(std::string_view text, std::string* error) {
  std::vector<std::string> fields;
  size_t i = 0;
  while (true) {
    std::string field;
    size_t field_start = i;
    if (i < text.size() && text[i] == '"') {
      ++i;
      while (true) {
        if (i >= text.size()) {
          *error =
              "parse error at column " + std::to_string(field_start + 1) + ": extraneous or missing \" in quoted-field";
          return std::nullopt;
        }
        if (text[i] == '"') {
          // A doubled quote inside a quoted field stands for one quote character and does not end
          // the field.
          if (i + 1 < text.size() && text[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        field += text[i++];
      }
      // After the closing quote only a comma or the end of the text may follow.
      if (i < text.size() && text[i] != ',') {
        *error = "parse error at column " + std::to_string(i + 1) + ": extraneous or missing \" in quoted-field";
        return std::nullopt;
      }
    } else {
      while (i < text.size() && text[i] != ',') {
        if (text[i] == '"') {
          *error = "parse error at column " + std::to_string(i + 1) + ": bare \" in non-quoted-field";
          return std::nullopt;
        }
        field += text[i++];
      }
    }
    fields.push_back(std::move(field));
    // Checked before the comma is skipped, so a trailing comma starts one more, empty field.
    if (i >= text.size()) break;
    ++i;  // the comma
  }
  return fields;
}

// Splits at runs of whitespace and, unlike SplitCsv, yields no empty fields; blank text gives an
// empty list.
std::vector<std::string> SplitFields(std::string_view text) {
  std::vector<std::string> fields;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsSpace(text[i])) ++i;
    size_t start = i;
    while (i < text.size() && !IsSpace(text[i])) ++i;
    // After trailing whitespace start equals i, and nothing is added.
    if (i > start) fields.emplace_back(text.substr(start, i - start));
  }
  return fields;
}

// Splits at commas and strips dots and spaces from both ends of each piece: ".csv, .tar.gz" gives
// "csv" and "tar.gz".
std::vector<std::string> parseAdditionalFileUploadExtensions(std::string_view text) {
  std::vector<std::string> extensions;
  size_t start = 0;
  while (true) {
    size_t comma = text.find(',', start);
    std::string_view piece =
        text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    size_t first = piece.find_first_not_of(". ");
    size_t last = piece.find_last_not_of(". ");
    // A piece with nothing left stays as an empty string, so empty text gives a list of one empty
    // extension rather than an empty list.
    extensions.emplace_back(first == std::string_view::npos ? std::string_view()
                                                            : piece.substr(first, last - first + 1));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return extensions;
}

}  // namespace config
