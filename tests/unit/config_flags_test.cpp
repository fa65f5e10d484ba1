/*
 * Checks the command line from the option table to the help text: FlagSet takes the table from
 * Options, Parse fills in values and returns an error text or nothing, and Get, Changed and Usage
 * read the outcome. The table itself is checked for its size, its hidden options and the form of
 * some defaults.
 */
#include "config/flags.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace std::chrono_literals;

namespace config {
namespace {

using List = std::vector<std::string>;

// Parses in the constructor and keeps the outcome together with the flags, so that a test can look
// at both.
struct Parsed {
  FlagSet flags{Options()};
  std::optional<std::string> error;
  bool short_help = false;
  explicit Parsed(const List& args) { error = flags.Parse(args, &short_help); }
};

TEST(FlagParser, AcceptsEveryWayOfWritingAValue) {
  struct Case {
    List args;
    const char* option;
    Value expected;
  };
  // Short options can be joined: in -vp8000, v takes no value, so p follows and takes the rest,
  // 8000. An option that needs a value takes the next argument even if it starts with dashes, as
  // in --config --data. A list given several times grows, and an empty value makes an empty list.
  // After a bare -- nothing is an option any more, so the port keeps its default 6273.
  const Case cases[] = {
      {{"--port", "7000"}, "port", int64_t{7000}},
      {{"--port=7000"}, "port", int64_t{7000}},
      {{"-p", "7000"}, "port", int64_t{7000}},
      {{"-p7000"}, "port", int64_t{7000}},
      {{"-p=0x10"}, "port", int64_t{16}},
      {{"--timeout", "90s"}, "timeout", Duration(90s)},
      {{"--verbose"}, "verbose", true},
      {{"-v"}, "verbose", true},
      {{"--verbose=false"}, "verbose", false},
      {{"-v=F"}, "verbose", false},
      {{"--compress=0"}, "compress", false},
      {{"-vr"}, "read-only", true},
      {{"-vp", "8000"}, "port", int64_t{8000}},
      {{"-vp8000"}, "port", int64_t{8000}},
      {{"--config", "--data"}, "config", std::string("--data")},
      {{"-d", "some dir"}, "data", std::string("some dir")},
      {{"--binary-backend-url=http://h:1/a=b"}, "binary-backend-url", std::string("http://h:1/a=b")},
      {{"--tls-curves", "CurveP256"}, "tls-curves", List{"CurveP256"}},
      {{"--strip-x-headers="}, "strip-x-headers", List{}},
      {{"--strip-x-headers", ""}, "strip-x-headers", List{}},
      {{"--strip-x-headers", "X-A,X-B"}, "strip-x-headers", List{"X-A", "X-B"}},
      {{"--reverse-proxy=a:http://x", "--reverse-proxy", "b:http://y,c:http://z"},
       "reverse-proxy",
       List{"a:http://x", "b:http://y", "c:http://z"}},
      {{"positional", "--port", "1", "also-positional"}, "port", int64_t{1}},
      {{"--", "--port", "1"}, "port", int64_t{6273}},
      {{"-"}, "port", int64_t{6273}},
  };
  for (const auto& c : cases) {
    Parsed parsed(c.args);
    ASSERT_FALSE(parsed.error) << c.args[0] << ": " << *parsed.error;
    EXPECT_EQ(parsed.flags.Get(c.option), c.expected) << c.args[0];
  }
}

// Among these are a value that is missing, a number with a letter behind it, a duration without a
// unit, a stray quote inside a list, and an unknown letter behind a known one in -vx.
TEST(FlagParser, ReportsArgumentsThatDoNotParse) {
  const List cases[] = {
      {"--nope"},
      {"-x"},
      {"--port"},
      {"--port", "abc"},
      {"--port=7k"},
      {"-p"},
      {"--verbose=yes"},
      {"--timeout", "90"},
      {"---port=1"},
      {"--=1"},
      {"--strip-x-headers", "a\"b"},
      {"-vx"},
  };
  for (const auto& args : cases) {
    Parsed parsed(args);
    EXPECT_TRUE(parsed.error) << args[0];
  }
  EXPECT_EQ(*Parsed({"--nope"}).error, "unknown flag: --nope");
}

// The port is given its default value on purpose: what counts is that the option was given, not
// that its value differs.
TEST(FlagParser, OnlyGivenOptionsCountAsChanged) {
  Parsed parsed({"--port", "6273", "-v"});
  EXPECT_TRUE(parsed.flags.Changed("port"));
  EXPECT_TRUE(parsed.flags.Changed("verbose"));
  EXPECT_FALSE(parsed.flags.Changed("data"));
  EXPECT_EQ(parsed.flags.Get("data"), Value(std::string("data")));
}

// -h is reported only through short_help; the option "help" stays false, and the arguments behind
// it are still parsed.
TEST(FlagParser, ShortHelpIsNoOptionAndParsingGoesOn) {
  Parsed parsed({"-h", "--port", "1"});
  EXPECT_FALSE(parsed.error);
  EXPECT_TRUE(parsed.short_help);
  EXPECT_EQ(parsed.flags.Get("port"), Value(int64_t{1}));
  EXPECT_FALSE(std::get<bool>(parsed.flags.Get("help")));
}

TEST(Options, SeventyOptionsOfWhichNineteenAreHidden) {
  // The 63 options, the two secrets that have no built-in value, the four bounds on request bodies and
  // answers, and the bound on remembered tokens.
  const auto& options = Options();
  // 63 + 2 + 4 + 1 = 70; adding or removing an option means changing this number, and the two
  // below if it is hidden or has a letter.
  EXPECT_EQ(options.size(), 70u);
  EXPECT_EQ(std::count_if(options.begin(), options.end(), [](const auto& o) { return !o.listed; }), 19);
  EXPECT_EQ(std::count_if(options.begin(), options.end(), [](const auto& o) { return o.shorthand != 0; }), 10);
  // These two must stay out of the help text and have an empty default, so that no built-in secret
  // applies when none is configured.
  for (const char* secret : {"servers-list-default-password", "jupyter-desktop-token"}) {
    auto it = std::find_if(options.begin(), options.end(), [&](const auto& o) { return o.name == secret; });
    ASSERT_NE(it, options.end());
    EXPECT_FALSE(it->listed);
    EXPECT_EQ(it->key, std::string("web.") + secret);
    EXPECT_EQ(it->default_value, Value(std::string()));
  }
}

TEST(Options, UsageMetricsKeysHaveTheirStatedForms) {
  FlagSet flags(Options());
  auto text = [&](const char* name) { return std::get<std::string>(flags.Get(name)); };
  EXPECT_EQ(text("intercom-key").size(), 8u);
  std::string pendo = text("pendo-key");
  ASSERT_EQ(pendo.size(), 36u);
  // Dashes at 8, 13, 18 and 23 split the 36 characters into groups of 8, 4, 4, 4 and 12, the
  // layout of a UUID.
  for (size_t dash : {8, 13, 18, 23}) EXPECT_EQ(pendo[dash], '-');
  std::string posthog = text("posthog-key");
  EXPECT_EQ(posthog.size(), 43u);
  // The character is taken as unsigned because isalnum is undefined for negative values other than
  // EOF.
  EXPECT_TRUE(std::all_of(posthog.begin(), posthog.end(), [](unsigned char c) { return std::isalnum(c); }));
}

TEST(Usage, ListsVisibleOptionsSortedWithTheirDefaults) {
  std::string usage = FlagSet(Options()).Usage();
  EXPECT_NE(usage.find("  -p, --port int"), std::string::npos);
  EXPECT_NE(usage.find("Frontend server port (default 6273)\n"), std::string::npos);
  EXPECT_NE(usage.find("Path to VelmarDB data directory (default \"data\")"), std::string::npos);
  EXPECT_NE(usage.find("Maximum request duration (default 1h0m0s)"), std::string::npos);
  EXPECT_NE(usage.find("Use the binary thrift protocol (default true)"), std::string::npos);
  EXPECT_NE(usage.find("Enable HTTPS support\n"), std::string::npos);  // false defaults are not shown
  // The spaces in front and behind make the whole name match, so a longer option starting with the
  // same text would not count as a find.
  for (const char* hidden : {"--help", "--compress", "--development", "--posthog-key", "--jupyter-desktop-token",
                             "--servers-list-default-password", "--cluster_topology"})
    EXPECT_EQ(usage.find("      " + std::string(hidden) + " "), std::string::npos) << hidden;
  // An option with a letter is printed behind it, as -p, --port is, so the pattern of the loop
  // above would miss this one.
  EXPECT_EQ(usage.find("-q, --quiet"), std::string::npos);
  // The order goes by the long name; the letters play no part in it.
  EXPECT_LT(usage.find("--additional-file-upload-extensions"), usage.find("--version"));
  EXPECT_LT(usage.find("--port"), usage.find("--read-only"));
}

}  // namespace
}  // namespace config
