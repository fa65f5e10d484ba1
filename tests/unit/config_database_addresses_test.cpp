/*
 * Checks how the backend address, the binary backend address and certificate verification follow
 * from command line, environment and configuration file together. Each case is fed through the
 * real option table into ConfigSources, from which GetDatabaseAddresses derives the result or an
 * error text.
 */
#include "config/database_addresses.h"

#include <gtest/gtest.h>

#include <map>

namespace config {
namespace {

// Inputs first, then the expected results; file holds TOML text, and when it is empty no file is
// used at all.
struct Case {
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  std::string file;
  std::string backend;
  std::string binary_backend;
  bool cert_verification;
};

std::optional<DatabaseAddresses> Addresses(const Case& c, std::string* error) {
  FlagSet flags(Options());
  bool short_help = false;
  EXPECT_FALSE(flags.Parse(c.args, &short_help));
  // Variables are looked up in the case's own map, so the environment of the test run has no
  // influence.
  ConfigSources sources(flags, [&](const std::string& name) -> std::optional<std::string> {
    auto it = c.env.find(name);
    return it == c.env.end() ? std::nullopt : std::optional(it->second);
  });
  if (!c.file.empty()) sources.UseFile(toml::parse(c.file));
  return GetDatabaseAddresses(sources, error);
}

TEST(DatabaseAddresses, DefaultsAndDerivedBinaryAddress) {
  const Case cases[] = {
      {{}, {}, "", "http://localhost:6278", "http://localhost:6276", true},
      {{"--ssl-cert", "sslcert.pem"}, {}, "", "http://localhost:6278", "http://localhost:6276", true},
      {{"--ssl-cert", "c.pem"},
       {{"VELMAR_SSL-PRIVATE-KEY", "k.pem"}},
       "",
       "https://localhost:6278",
       "https://localhost:6276",
       true},
      {{},
       {},
       "ssl-cert = \"c\"\nssl-private-key = \"k\"\nhttp-port = 7001\nhttp-binary-port = 7002\n",
       "https://localhost:7001",
       "https://localhost:7002",
       true},
      {{"-b", "http://db.example:9000/base"},
       {},
       "",
       "http://db.example:9000/base",
       "http://db.example:6276/base",
       true},
      {{"-b", "http://db:9000"}, {{"VELMAR_HTTP-BINARY-PORT", "9001"}}, "", "http://db:9000", "http://db:9001", true},
      {{"-b", "http://[::1]:9000"}, {}, "", "http://[::1]:9000", "http://[::1]:6276", true},
      {{"-b", "http://db:9000", "-B", "http://other:1"}, {}, "", "http://db:9000", "http://other:1", true},
      {{},
       {},
       "[web]\nbinary-backend-url = \"http://from-file:2\"\n",
       "http://localhost:6278",
       "http://from-file:2",
       true},
      {{"-b", "https://db:9000"}, {}, "", "https://db:9000", "https://db:6276", true},
      {{"-b", "https://db:9000", "--enable-cert-verification=false"},
       {},
       "",
       "https://db:9000",
       "https://db:6276",
       false},
      {{"-b", "http://db:9000", "--enable-cert-verification=false"}, {}, "", "http://db:9000", "http://db:6276", true},
  };
  for (const auto& c : cases) {
    std::string error;
    auto addresses = Addresses(c, &error);
    ASSERT_TRUE(addresses) << error;
    EXPECT_EQ(addresses->backend.String(), c.backend);
    EXPECT_EQ(addresses->binary_backend.String(), c.binary_backend) << c.backend;
    EXPECT_EQ(addresses->cert_verification, c.cert_verification) << c.backend;
  }
}

// The message says which of the two addresses failed and quotes it as given.
TEST(DatabaseAddresses, AddressesThatDoNotParse) {
  std::string error;
  EXPECT_FALSE(Addresses({{"-b", "http://db:x"}}, &error));
  EXPECT_EQ(error, "Could not parse Backend URL: parse \"http://db:x\": invalid port \":x\" after host");
  EXPECT_FALSE(Addresses({{"-B", "http://db/%"}}, &error));
  EXPECT_EQ(error, "Could not parse Binary Backend URL: parse \"http://db/%\": invalid URL escape \"%\"");
}

}  // namespace
}  // namespace config
