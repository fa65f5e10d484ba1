/*
 * Checks the redirect to a SAML provider: how the target URL is built with the requested path as
 * relay, how query strings are parsed and encoded again, and which requests are exempt from the
 * redirect. The functions under test read shared settings, so each test that depends on them
 * installs its own through SetForTesting before the call and puts the defaults back afterwards.
 * Requests are built by hand and no provider is contacted.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/query_values.h"
#include "common/url.h"
#include "config/settings.h"
#include "middlewares/redirect_saml.h"
#include "test_context.h"

namespace {

// A parse failure is recorded as a test failure but does not stop the test, which carries on with
// an empty Url.
util::Url ParseUrl(const std::string& text) {
  std::string error;
  auto url = util::Url::Parse(text, &error);
  EXPECT_TRUE(url) << error;
  return url.value_or(util::Url{});
}

// Settings with SAML on and the provider at `saml_url`; restored to the defaults afterwards.
struct SamlSettings {
  explicit SamlSettings(const std::string& saml_url, bool return_url = false) {
    config::Settings settings;
    settings.SAMLURL = ParseUrl(saml_url);
    settings.SAMLReturnURL = return_url;
    settings.SAMLEnabled = true;
    config::SetForTesting(settings);
  }
  // This puts back the defaults, not the settings that were active before, so a nested guard would
  // leave the outer one without its values.
  ~SamlSettings() { config::SetForTesting(config::Settings{}); }
};

// The path is stored as given, without decoding, and the query is passed without its question
// mark.
web::Request Get(const std::string& path, const std::string& query = "") {
  web::Request request;
  request.method = "GET";
  request.path = path;
  request.raw_query = query;
  return request;
}

// Names sort by byte, so "RelayState" comes before "a" while "returnurl" is the name used when
// return_url is set. For /x with query y=1 the relay is "/x?y=1", escaped to %2Fx%3Fy%3D1. A path
// of /%41 is relayed undecoded, so its percent sign becomes %25. Empty pairs vanish, "k" turns
// into "k=", and a fragment stays at the end.
TEST(BuildSAMLUrlWithRelayQuery, SortsNamesAndAddsTheRelayAfterSameNameValues) {
  struct Case {
    const char* saml_url;
    bool return_url;
    const char* path;
    const char* query;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"https://idp.example/sso?b=2&a=1", false, "/x", "y=1",
       "https://idp.example/sso?RelayState=%2Fx%3Fy%3D1&a=1&b=2"},
      {"https://idp.example/sso", true, "/sales/dashboards", "",
       "https://idp.example/sso?returnurl=%2Fsales%2Fdashboards"},
      {"https://idp.example/sso?RelayState=first&z=a+b", false, "/x", "",
       "https://idp.example/sso?RelayState=first&RelayState=%2Fx&z=a+b"},
      {"https://idp.example:8443/sso?x=1#a%20b", false, "/", "",
       "https://idp.example:8443/sso?RelayState=%2F&x=1#a%20b"},
      {"https://idp.example/sso?&&k", false, "/a b", "", "https://idp.example/sso?RelayState=%2Fa+b&k="},
      {"http://idp.example/sso?", false, "/%41", "q=%zz", "http://idp.example/sso?RelayState=%2F%2541%3Fq%3D%25zz"},
  };
  for (const auto& c : cases) {
    // Lives for one iteration: its destructor resets the settings before the next row installs its
    // own.
    SamlSettings settings(c.saml_url, c.return_url);
    middlewares::SAMLRedirectURL built = middlewares::buildSAMLUrlWithRelayQuery(Get(c.path, c.query));
    EXPECT_EQ(built.url, c.expected) << c.saml_url;
    EXPECT_EQ(built.error, "") << c.saml_url;
  }
}

// The pairs with bad escapes, a and b, are dropped while c=3 survives. The error names %zz, the
// first one met, and the later %y does not replace it.
TEST(BuildSAMLUrlWithRelayQuery, KeepsTheFirstQueryErrorAndBuildsAnyway) {
  SamlSettings settings("https://idp.example/sso?a=%zz&b=%y&c=3");
  middlewares::SAMLRedirectURL built = middlewares::buildSAMLUrlWithRelayQuery(Get("/x"));
  EXPECT_EQ(built.error, "invalid URL escape \"%zz\"");
  EXPECT_EQ(built.url, "https://idp.example/sso?RelayState=%2Fx&c=3");
}

// The sort is stable: "a" keeps x+y ahead of %2F, as in the input. The empty name sorts first,
// giving "=v". A bad escape in a name counts as an error just like one in a value.
TEST(ParseQuery, ReadsPairsAndEncodesThemInNameOrder) {
  util::ParsedQuery parsed = util::ParseQuery("b=2&a=x+y&&a=%2F&c&=v");
  EXPECT_EQ(parsed.error, "");
  EXPECT_EQ(util::EncodeQuery(parsed.values), "=v&a=x+y&a=%2F&b=2&c=");
  EXPECT_EQ(util::ParseQuery("a=1&%g1=2&b=%").error, "invalid URL escape \"%g1\"");
}

// Anything but GET is skipped whatever its path. For GET, prefixes are compared byte by byte with
// no segment boundary, so /fontsX is exempt like /fonts/a.woff. Decoding comes first: /%66onts
// becomes /fonts.
TEST(SkipRedirectSAML, SkipsOtherMethodsAndTheExceptionPrefixes) {
  struct Case {
    const char* method;
    const char* path;
    bool with_features;  // notebook on, a reverse proxy on /grafana, browser logs on
    bool skip;
  };
  const std::vector<Case> cases = {
      {"POST", "/velmar/dashboards", false, true},
      {"HEAD", "/", false, true},
      {"GET", "/", false, false},
      {"GET", "/velmar/dashboards", true, false},
      {"GET", "/session/validate", false, true},
      {"GET", "/session/validated", false, true},  // a byte prefix
      {"GET", "/session/durations", false, false},
      {"GET", "/fonts/a.woff", false, true},
      {"GET", "/fontsX", false, true},
      {"GET", "/geojson/x.json", false, true},
      {"GET", "/saml-error.html", false, true},
      {"GET", "/saml-post", false, true},
      {"GET", "/%66onts/a.woff", false, true},  // the decoded path
      {"GET", "/jupyter/lab", false, false},
      {"GET", "/jupyter/lab", true, true},
      {"GET", "/logs/all", false, false},
      {"GET", "/logs/all", true, true},
      {"GET", "/grafana/d/1", false, false},
      {"GET", "/grafana/d/1", true, true},
  };
  for (const auto& c : cases) {
    config::Settings settings;
    settings.SAMLEnabled = true;
    settings.SAMLURL = ParseUrl("https://idp.example/sso");
    settings.JupyterEnabled = c.with_features;
    settings.BrowserLogs = c.with_features;
    // The proxy is listed in every row, so the two /grafana rows differ by the switches alone: a
    // listed proxy does not count while ReverseProxyEnabled is false.
    settings.ReverseProxies = {{"/grafana", ParseUrl("http://127.0.0.1:3000")}};
    settings.ReverseProxyEnabled = c.with_features;
    config::SetForTesting(settings);
    web::Request request = Get(c.path);
    request.method = c.method;
    web::Response response;
    test_support::NoStreamContext ctx(request, response);
    EXPECT_EQ(middlewares::SkipRedirectSAML(ctx), c.skip) << c.method << " " << c.path << " " << c.with_features;
  }
  // The loop uses no guard object, so the defaults are put back by hand. EXPECT failures do not
  // leave the function, so this line is still reached after one.
  config::SetForTesting(config::Settings{});
}

// "/a/x" begins with "/a", but that entry is disabled. "/bx" counts through "/b", and "/" is
// shorter than either prefix.
TEST(ContainsRoutingException, OnlyEnabledEntriesCount) {
  const std::vector<middlewares::routingException> exceptions = {{false, "/a"}, {true, "/b"}};
  EXPECT_FALSE(middlewares::containsRoutingException("/a/x", exceptions));
  EXPECT_TRUE(middlewares::containsRoutingException("/bx", exceptions));
  EXPECT_FALSE(middlewares::containsRoutingException("/", exceptions));
}

}  // namespace
