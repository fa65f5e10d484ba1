#include "config/value_spellings.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace config {
namespace {

TEST(SwitchSpelling, AcceptsExactlyTheTwelveSpellings) {
  for (const char* text : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_EQ(ParseSwitch(text), true) << text;
  for (const char* text : {"0", "f", "F", "FALSE", "false", "False"}) EXPECT_EQ(ParseSwitch(text), false) << text;
  for (const char* text : {"", "yes", "on", "tRUE", "2", " true"}) EXPECT_EQ(ParseSwitch(text), std::nullopt) << text;
}

TEST(WholeNumberSpelling, ReadsEveryBaseAndRejectsTheRest) {
  struct Case {
    const char* text;
    std::optional<int64_t> value;
  };
  const Case cases[] = {
      {"6273", 6273},
      {"-5", -5},
      {"+7", 7},
      {"0x1F", 31},
      {"0X1f", 31},
      {"0o17", 15},
      {"017", 15},
      {"0b101", 5},
      {"0", 0},
      {"1_000", 1000},
      {"0x_ff", 255},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"", {}},
      {"abc", {}},
      {"08", {}},
      {"0x", {}},
      {"12a", {}},
      {"1__0", {}},
      {"_1", {}},
      {"1_", {}},
      {"9223372036854775808", {}},
      {" 1", {}},
      {"1.5", {}},
      {"-", {}},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(ParseWholeNumber(c.text, &error), c.value) << c.text;
    EXPECT_EQ(error.empty(), c.value.has_value()) << c.text;
  }
}

TEST(DurationSpelling, ReadsUnitsFractionsAndSigns) {
  struct Case {
    const char* text;
    std::optional<Duration> value;
  };
  const Case cases[] = {
      {"90s", 90s}, {"1h30m", 90min}, {"1.5h", 90min}, {"250ms", 250ms},  {"3us", 3us},     {"3\xC2\xB5s", 3us},
      {"7ns", 7ns}, {"-2m", -2min},   {"0", 0s},       {"1h1m1s", 3661s}, {".5s", 500ms},   {"", {}},
      {"90", {}},   {"1x", {}},       {"h", {}},       {"1.h", 1h},       {"2562048h", {}}, {"s1", {}},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(ParseDuration(c.text, &error), c.value) << c.text;
    EXPECT_EQ(error.empty(), c.value.has_value()) << c.text << ": " << error;
  }
}

TEST(DurationSpelling, FormatsAsItIsRead) {
  EXPECT_EQ(FormatDuration(1h), "1h0m0s");
  EXPECT_EQ(FormatDuration(90s), "1m30s");
  EXPECT_EQ(FormatDuration(1500ms), "1.5s");
  EXPECT_EQ(FormatDuration(250ms), "250ms");
  EXPECT_EQ(FormatDuration(1500ns), "1.5\xC2\xB5s");
  EXPECT_EQ(FormatDuration(0s), "0s");
  EXPECT_EQ(FormatDuration(-90min), "-1h30m0s");
  EXPECT_EQ(FormatDuration(std::chrono::minutes(43200)), "720h0m0s");
  for (Duration d : {Duration(1h + 2min + 3s + 4ms), Duration(123456789ns), Duration(-7s)}) {
    std::string error;
    EXPECT_EQ(ParseDuration(FormatDuration(d), &error), d);
  }
}

TEST(SessionMinutes, HugeCountsAreHeldAtTheLargestDuration) {
  EXPECT_EQ(MinutesToDuration(60), 1h);
  EXPECT_EQ(MinutesToDuration(43200), 720h);
  EXPECT_EQ(MinutesToDuration(-5), -5min);
  EXPECT_EQ(MinutesToDuration(153722867), std::chrono::minutes(153722867));
  EXPECT_EQ(MinutesToDuration(153722868), Duration::max());
  EXPECT_EQ(MinutesToDuration(INT64_MAX), Duration::max());
  EXPECT_EQ(MinutesToDuration(INT64_MIN), Duration::min());
}

TEST(ListSpelling, CommandLineValuesAreOneCsvRecord) {
  using List = std::vector<std::string>;
  struct Case {
    const char* text;
    std::optional<List> value;
  };
  const Case cases[] = {
      {"a,b", List{"a", "b"}},         {"a", List{"a"}},
      {"\"a,b\",c", List{"a,b", "c"}}, {"\"say \"\"hi\"\"\"", List{"say \"hi\""}},
      {" a , b", List{" a ", " b"}},   {"a,,b", List{"a", "", "b"}},
      {"a\"b", std::nullopt},          {"\"a\"b", std::nullopt},
      {"\"open", std::nullopt},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(SplitCsv(c.text, &error), c.value) << c.text;
  }
}

TEST(ListSpelling, EnvironmentValuesSplitAtWhiteSpace) {
  EXPECT_EQ(SplitFields("  X-A \t X-B\n"), (std::vector<std::string>{"X-A", "X-B"}));
  EXPECT_EQ(SplitFields("   "), std::vector<std::string>{});
}

TEST(UploadExtensions, SplitAtCommasAndTrimDotsAndBlanks) {
  using List = std::vector<std::string>;
  EXPECT_EQ(parseAdditionalFileUploadExtensions(" .csv,tsv. ,"), (List{"csv", "tsv", ""}));
  EXPECT_EQ(parseAdditionalFileUploadExtensions(""), (List{""}));
  EXPECT_EQ(parseAdditionalFileUploadExtensions("..gz"), (List{"gz"}));
  EXPECT_EQ(parseAdditionalFileUploadExtensions("tar.gz"), (List{"tar.gz"}));
}

}  // namespace
}  // namespace config
