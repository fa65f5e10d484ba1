#include "config/reverse_proxies.h"

#include <gtest/gtest.h>

namespace config {
namespace {

TEST(ReverseProxies, PathIsTrimmedOfSlashesAndTargetIsTheRest) {
  std::string error;
  auto proxies = ParseReverseProxies({"api:http://127.0.0.1:8000/base", "/x/:https://h", "//x:http://h",
                                      "/:http://root", "///:http://root2", "api:http://dup"},
                                     &error);
  ASSERT_TRUE(proxies) << error;
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& proxy : *proxies) got.emplace_back(proxy.Path, proxy.Target.String());
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"/api", "http://127.0.0.1:8000/base"},
                                                                   {"/x", "https://h"},
                                                                   {"/x", "http://h"},
                                                                   {"/", "http://root"},
                                                                   {"/", "http://root2"},
                                                                   {"/api", "http://dup"}}));
  EXPECT_EQ((*proxies)[0].Target.Hostname(), "127.0.0.1");
  EXPECT_EQ((*proxies)[0].Target.Port(), "8000");
}

TEST(ReverseProxies, MalformedEntriesGiveTheirFatalLine) {
  struct Case {
    const char* entry;
    const char* line;
  };
  const Case cases[] = {
      {"no-colon", "Could not parse reverse proxy string: no-colon"},
      {":http://h", "Zero-length path passed for reverse proxy: :http://h"},
      {"api://h/p", "Missing URL scheme, need full URL including http/https: //h/p"},
      {"api:/only/path", "Missing URL scheme, need full URL including http/https: /only/path"},
      {"api:http://h:x/", "parse \"http://h:x/\": invalid port \":x\" after host"},
      {":http://u:pw@h", "Zero-length path passed for reverse proxy: :http://u:xxxxx@h"},
      {"api://u:pw@h/p", "Missing URL scheme, need full URL including http/https: //u:xxxxx@h/p"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(ParseReverseProxies({"ok:http://fine", c.entry}, &error)) << c.entry;
    EXPECT_EQ(error, c.line);
  }
  std::string error;
  auto none = ParseReverseProxies({}, &error);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace config
