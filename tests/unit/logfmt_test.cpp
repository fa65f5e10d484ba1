/*
 * Checks the logfmt writer, from the quoting of a single value to the whole line of time, level
 * and message.
 */
#include "common/logfmt.h"

#include <gtest/gtest.h>

namespace util::logfmt {
namespace {

TEST(LogfmtValue, BareOnlyForTheSafeCharacters) {
  struct Case {
    std::string value;
    std::string written;
  };
  const Case cases[] = {
      {"Plain-1.0_a/b@c^d+e", "Plain-1.0_a/b@c^d+e"},
      {"", ""},
      {"two words", "\"two words\""},
      {"a:b", "\"a:b\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"line\nbreak\ttab\r", "\"line\\nbreak\\ttab\\r\""},
      {std::string("nul\0x", 5), "\"nul\\x00x\""},
      {"bell\x07\x1b", "\"bell\\a\\x1b\""},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},   // printable non-ASCII stays
      {"bad\xFF", "\"bad\\xff\""},          // not UTF-8
      {"nb\xC2\xA0sp", "\"nb\\u00a0sp\""},  // not printable
      {"sep\xE2\x80\xA8", "\"sep\\u2028\""},
      {"pua\xF3\xB0\x80\x80", "\"pua\\U000f0000\""},
      {"=", "\"=\""},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatValue(c.value), c.written) << c.value;
}

// The colons force quotes around the time, while "done" stays bare.
TEST(LogfmtLine, TimeLevelMessageInOrder) {
  EXPECT_EQ(FormatLine("2026-01-02T03:04:05Z", "info", "Using servers.json file at frontend/servers.json"),
            "time=\"2026-01-02T03:04:05Z\" level=info msg=\"Using servers.json file at frontend/servers.json\"\n");
  EXPECT_EQ(FormatLine("2026-01-02T03:04:05Z", "warning", "done"),
            "time=\"2026-01-02T03:04:05Z\" level=warning msg=done\n");
  EXPECT_EQ(FormatLine("2026-01-02T03:04:05Z", "error", ""), "time=\"2026-01-02T03:04:05Z\" level=error\n");
}

}  // namespace
}  // namespace util::logfmt
