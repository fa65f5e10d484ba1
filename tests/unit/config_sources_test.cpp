#include "config/sources.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <limits>
#include <map>

using namespace std::chrono_literals;

namespace config {
namespace {

using List = std::vector<std::string>;
using Env = std::map<std::string, std::string>;

// The four sources of one start: command line, environment, configuration file (TOML text).
struct Sources {
  FlagSet flags{Options()};
  Env env;
  ConfigSources sources;

  Sources(const List& args, Env environment, const std::string& file = "")
      : env(std::move(environment)), sources(flags, [this](const std::string& name) -> std::optional<std::string> {
          auto it = env.find(name);
          if (it == env.end()) return std::nullopt;
          return it->second;
        }) {
    bool short_help = false;
    auto error = flags.Parse(args, &short_help);
    EXPECT_FALSE(error) << *error;
    if (!file.empty()) sources.UseFile(toml::parse(file));
  }
};

TEST(EnvironmentName, PrefixUpperCaseAndUnderscoresForDots) {
  EXPECT_EQ(EnvironmentName("web.port"), "VELMAR_WEB_PORT");
  EXPECT_EQ(EnvironmentName("http-binary-port"), "VELMAR_HTTP-BINARY-PORT");
  EXPECT_EQ(EnvironmentName("cluster_topology"), "VELMAR_CLUSTER_TOPOLOGY");
  EXPECT_EQ(EnvironmentName("web.strip-x-headers"), "VELMAR_WEB_STRIP-X-HEADERS");
}

TEST(Precedence, CommandLineThenEnvironmentThenFileThenDefault) {
  struct Case {
    List args;
    Env env;
    std::string file;
    int64_t port;
  };
  const std::string file = "[web]\nport = 9000\n";
  const Case cases[] = {
      {{"--port", "7000"}, {{"VELMAR_WEB_PORT", "8000"}}, file, 7000},
      {{}, {{"VELMAR_WEB_PORT", "8000"}}, file, 8000},
      {{}, {{"VELMAR_WEB_PORT", ""}}, file, 9000},  // an empty variable counts as absent
      {{}, {}, file, 9000},
      {{}, {}, "", 6273},
      {{}, {}, "port = 9000\n", 6273},               // the web server's own keys live in [web]
      {{}, {}, "[WEB]\nPort = 9001\n", 9001},        // file keys ignore letter case
      {{}, {}, "web.port = 9002\n", 9002},           // a dotted key is the same table
      {{}, {{"VELMAR_WEB_PORT", "junk"}}, file, 0},  // the environment reads junk as 0
      {{}, {}, "[web]\nport = \"0x10\"\n", 16},      // a text in the file reads as in the environment
  };
  for (const auto& c : cases) {
    Sources s(c.args, c.env, c.file);
    EXPECT_EQ(s.sources.GetInt("web.port"), c.port) << c.file;
  }
}

TEST(Precedence, SharedKeysStandAtTheTopLevel) {
  EXPECT_EQ(Sources({}, {}, "idle-session-duration = 5\n").sources.GetInt("idle-session-duration"), 5);
  EXPECT_EQ(Sources({}, {}, "[web]\nidle-session-duration = 5\n").sources.GetInt("idle-session-duration"), 60);
  EXPECT_EQ(Sources({}, {{"VELMAR_DATA", "/srv/d"}}).sources.GetString("data"), "/srv/d");
  EXPECT_EQ(Sources({}, {{"VELMAR_HTTP-BINARY-PORT", "7"}}).sources.GetInt("http-binary-port"), 7);
  EXPECT_EQ(Sources({}, {}, "http-port = 8\n").sources.GetInt("http-port"), 8);
  EXPECT_EQ(Sources({}, {}).sources.GetInt("http-port"), 6278);
  EXPECT_EQ(Sources({}, {}).sources.GetInt("http-binary-port"), 6276);
}

TEST(IsSet, OnlyRealSourcesAndBuiltinKeysCount) {
  struct Case {
    List args;
    Env env;
    std::string file;
    const char* key;
    bool set;
  };
  const Case cases[] = {
      {{}, {}, "", "ssl-cert", false},  // the option's default never counts
      {{"--ssl-cert", "sslcert.pem"}, {}, "", "ssl-cert", true},
      {{}, {{"VELMAR_SSL-CERT", "a.pem"}}, "", "ssl-cert", true},
      {{}, {{"VELMAR_SSL-CERT", ""}}, "", "ssl-cert", false},
      {{}, {}, "ssl-cert = \"a.pem\"\n", "ssl-cert", true},
      {{}, {}, "[web]\nssl-cert = \"a.pem\"\n", "ssl-cert", false},
      {{}, {}, "", "http-port", true},
      {{}, {}, "", "http-binary-port", true},
      {{"-q"}, {}, "", "quiet", true},
      {{"--config="}, {}, "", "config", true},  // set, but empty
      {{}, {}, "[web]\nservers-json = \"\"\n", "web.servers-json", true},
      {{}, {}, "", "web.tmpdir", false},
  };
  for (const auto& c : cases) {
    Sources s(c.args, c.env, c.file);
    EXPECT_EQ(s.sources.IsSet(c.key), c.set) << c.key << " " << c.file;
  }
}

TEST(EnvironmentSpelling, EachKindReadsItsOwnWay) {
  struct Case {
    const char* variable;
    const char* text;
    const char* key;
    Value expected;
  };
  const Case cases[] = {
      {"VELMAR_WEB_COMPRESS", "T", "web.compress", true},
      {"VELMAR_WEB_COMPRESS", "off", "web.compress", false},  // not a switch spelling: false
      {"VELMAR_WEB_ENABLE-HTTPS", "1", "web.enable-https", true},
      {"VELMAR_WEB_TIMEOUT", "90s", "web.timeout", Duration(90s)},
      {"VELMAR_WEB_TIMEOUT", "1500", "web.timeout", Duration(1500ns)},  // a bare number counts nanoseconds
      {"VELMAR_WEB_TIMEOUT", "soon", "web.timeout", Duration(0)},
      {"VELMAR_WEB_STRIP-X-HEADERS", "X-A  X-B", "web.strip-x-headers", List{"X-A", "X-B"}},
      {"VELMAR_WEB_STRIP-X-HEADERS", "X-A,X-B", "web.strip-x-headers", List{"X-A,X-B"}},
      {"VELMAR_WEB_AUTH-COOKIE-NAME", " c ", "web.auth-cookie-name", std::string(" c ")},
      {"VELMAR_IDLE-SESSION-DURATION", "0o10", "idle-session-duration", int64_t{8}},
  };
  for (const auto& c : cases) {
    Sources s({}, {{c.variable, c.text}});
    EXPECT_EQ(s.sources.Get(c.key), c.expected) << c.variable << "=" << c.text;
  }
}

TEST(FileSpelling, EachKindReadsItsOwnWay) {
  struct Case {
    const char* file;
    const char* key;
    Value expected;
  };
  const Case cases[] = {
      {"[web]\ncompress = false\n", "web.compress", false},
      {"[web]\ncompress = \"F\"\n", "web.compress", false},
      {"[web]\ncompress = \"True\"\n", "web.compress", true},
      {"[web]\ntimeout = \"2m\"\n", "web.timeout", Duration(2min)},
      {"[web]\ntimeout = 1000\n", "web.timeout", Duration(1000ns)},
      {"[web]\ntls-curves = [\"X25519\"]\n", "web.tls-curves", List{"X25519"}},
      {"[web]\ntls-curves = \"X25519 CurveP256\"\n", "web.tls-curves", List{"X25519", "CurveP256"}},
      {"[web]\nreverse-proxy = []\n", "web.reverse-proxy", List{}},
      {"[web]\ndocs = \"d\"\n", "web.docs", std::string("d")},
      {"[web]\ndocs = 5\n", "web.docs", std::string("5")},
      {"read-only = true\n", "read-only", true},
      {"max-session-duration = \"100\"\n", "max-session-duration", int64_t{100}},
      {"unknown = 1\n[web]\nunknown-too = 2\n", "web.port", int64_t{6273}},  // unknown keys are ignored
  };
  for (const auto& c : cases) {
    Sources s({}, {}, c.file);
    EXPECT_EQ(s.sources.Get(c.key), c.expected) << c.file;
  }
}

// A real number where a whole number belongs keeps its whole part, held at the bounds; the first case is the
// fuzzing input that once converted 1e300 with undefined behaviour.
TEST(FileSpelling, RealNumberForAWholeNumberIsHeldWithinBounds) {
  std::ifstream finding("fuzz_findings/settings_file_real_port.toml");
  const std::string found((std::istreambuf_iterator<char>(finding)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(found.empty());
  const std::pair<std::string, int64_t> cases[] = {
      {found, std::numeric_limits<int64_t>::max()},
      {"[web]\nport = -1e300\n", std::numeric_limits<int64_t>::min()},
      {"[web]\nport = inf\n", std::numeric_limits<int64_t>::max()},
      {"[web]\nport = nan\n", 0},
      {"[web]\nport = 7000.9\n", 7000},
  };
  for (const auto& [file, expected] : cases) {
    Sources s({}, {}, file);
    EXPECT_EQ(s.sources.Get("web.port"), Value(expected)) << file;
  }
}

TEST(FileSpelling, CommandLineListReplacesTheDefaultAndTheFile) {
  Sources s({"--tls-curves", "CurveP256"}, {}, "[web]\ntls-curves = [\"X25519\"]\n");
  EXPECT_EQ(s.sources.GetStringList("web.tls-curves"), List{"CurveP256"});
  EXPECT_EQ(Sources({}, {}).sources.GetStringList("web.tls-curves"), (List{"CurveP521", "CurveP384", "CurveP256"}));
}

}  // namespace
}  // namespace config
