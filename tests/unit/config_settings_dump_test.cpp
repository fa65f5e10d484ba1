#include "config/settings_dump.h"

#include <gtest/gtest.h>

namespace config {
namespace {

TEST(SettingsDump, SortedNestedMapWithSecretsMasked) {
  FlagSet flags(Options());
  bool short_help = false;
  ASSERT_FALSE(flags.Parse({"--port", "7000", "--pendo-key", "pendo-secret", "--jupyter-desktop-token", "jd-secret"},
                           &short_help));
  ConfigSources sources(flags, [](const std::string& name) -> std::optional<std::string> {
    if (name == "VELMAR_WEB_SERVERS-LIST-DEFAULT-PASSWORD") return "pw-secret";
    return std::nullopt;
  });
  sources.UseFile(
      toml::parse("license-token = \"db-secret\"\nnum-gpus = 2\n[web]\nposthog-key = \"ph-secret\"\nextra = [1, 2]\n"
                  "[other]\nnested = { deep = true }\n"));
  std::string dump = DumpSettings(sources);

  EXPECT_EQ(dump.rfind("map[cluster_topology: config: data:data ", 0), 0u) << dump;
  EXPECT_NE(dump.find(" num-gpus:2 "), std::string::npos);
  EXPECT_NE(dump.find(" other:map[nested:map[deep:true]] "), std::string::npos);
  EXPECT_NE(dump.find(" web:map[additional-file-upload-extensions: "), std::string::npos);
  EXPECT_NE(dump.find(" port:7000 "), std::string::npos);
  EXPECT_NE(dump.find(" timeout:1h0m0s "), std::string::npos);
  EXPECT_NE(dump.find(" extra:[1 2] "), std::string::npos);
  EXPECT_NE(dump.find(" tls-curves:[CurveP521 CurveP384 CurveP256] "), std::string::npos);
  EXPECT_NE(dump.find(" jwt-key-file: "), std::string::npos);  // paths are shown
  for (const char* secret : {"pendo-secret", "jd-secret", "pw-secret", "ph-secret", "db-secret"})
    EXPECT_EQ(dump.find(secret), std::string::npos) << secret;
  for (const char* masked :
       {"intercom-key:REDACTED", "pendo-key:REDACTED", "posthog-key:REDACTED", "jupyter-desktop-token:REDACTED",
        "servers-list-default-password:REDACTED", "license-token:REDACTED"})
    EXPECT_NE(dump.find(masked), std::string::npos) << masked;
  EXPECT_EQ(dump.back(), ']');
}

TEST(SettingsDump, SecretKeys) {
  for (const char* key : {"web.intercom-key", "web.pendo-key", "web.posthog-key", "web.servers-list-default-password",
                          "web.jupyter-desktop-token", "db-password", "aws_secret", "license-key"})
    EXPECT_TRUE(IsSecretKey(key)) << key;
  for (const char* key : {"web.key", "ssl-private-key", "web.jwt-key-file", "web.encryption-key-file-path", "web.port",
                          "web.substitute-session-id", "data"})
    EXPECT_FALSE(IsSecretKey(key)) << key;
}

}  // namespace
}  // namespace config
