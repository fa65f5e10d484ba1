/*
 * Exercises the checks a request meets before it reaches a handler: which origin a CORS answer
 * names, whether a request comes from the server's own origin, and which headers are stripped on
 * the way in. The first two are plain functions fed from tables. The stripping is run as real
 * middleware around a recording handler on a private io_context, and it also involves the
 * process-wide settings, which its test replaces for each case and resets at the end.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/settings.h"
#include "middlewares/cors.h"
#include "middlewares/strip_request_x_headers.h"
#include "request/same_origin.h"
#include "test_context.h"
#include "web/context.h"

namespace {

// An empty expected string means the origin is not allowed. Matching returns the text to answer
// with, not a yes or no, because "*" and the echoed origin are different answers.
struct OriginCase {
  std::vector<std::string> allowed;
  const char* origin;
  bool credentials;
  const char* expected;
};

TEST(AllowedOrigin, MatchesExactAnyAndWildcardLabels) {
  const std::vector<OriginCase> cases = {
      // "*": the origin itself with credentials, else "*"
      {{"*"}, "https://a.example", true, "https://a.example"},
      {{"*"}, "https://a.example", false, "*"},
      {{"*"}, "", true, ""},
      // exact entries
      {{"https://app.example.com"}, "https://app.example.com", true, "https://app.example.com"},
      {{"https://app.example.com"}, "https://app.example.com:8443", true, ""},
      {{"https://app.example.com"}, "http://app.example.com", true, ""},
      {{"https://app.example.com"}, "", true, ""},
      {{""}, "", true, ""},
      // first matching entry wins
      {{"https://x.test", "https://y.test"}, "https://y.test", true, "https://y.test"},
      // a "*" label matches the rest, labels compared from the right
      {{"https://*.example.com"}, "https://app.example.com", true, "https://app.example.com"},
      {{"https://*.example.com"}, "https://a.b.example.com", true, "https://a.b.example.com"},
      {{"https://*.example.com"}, "http://app.example.com", true, ""},            // other scheme
      {{"https://*.example.com"}, "https://example.com", true, ""},               // no label for the "*"
      {{"https://*.example.com"}, "https://app.example.org", true, ""},           // differs right of "*"
      {{"https://*.example.com"}, "https://app.evilexample.com", true, ""},       // labels, not text
      {{"https://*.example.com"}, "https://example.com.attacker.net", true, ""},  // read from the right
      {{"https://*.example.com"}, "app.example.com", true, ""},                   // no scheme
      {{"https://*.example.com:8443"}, "https://a.example.com:8443", true, "https://a.example.com:8443"},
      {{"https://*.example.com:8443"}, "https://a.example.com", true, ""},
  };
  for (const auto& c : cases) {
    // The message shows the last allowed entry; the test for an empty list is needed because
    // back() on an empty vector is undefined.
    EXPECT_EQ(middlewares::AllowedOrigin(c.allowed, c.origin, c.credentials), c.expected)
        << (c.allowed.empty() ? "" : c.allowed.back()) << " vs " << c.origin;
  }
}

TEST(ReqIsSameOrigin, ComparesSchemeAndHostByteForByte) {
  struct Case {
    const char* origin;  // nullptr: no Origin header
    const char* host;
    bool tls;
    bool same;
  };
  const std::vector<Case> cases = {
      {"http://localhost:6273", "localhost:6273", false, true},
      {"https://localhost:6273", "localhost:6273", true, true},
      {"http://localhost:6273", "localhost:6273", true, false},  // the scheme follows the connection
      {"https://localhost:6273", "localhost:6273", false, false},
      {"http://LOCALHOST:6273", "localhost:6273", false, false},  // byte for byte
      {"http://localhost:6273/", "localhost:6273", false, false},
      {"http://localhost", "localhost:6273", false, false},
      {nullptr, "localhost:6273", false, false},
  };
  for (const auto& c : cases) {
    web::Request request;
    request.tls = c.tls;
    request.headers.Add("Host", c.host);
    // A null origin adds no field at all, so that row covers a request without the header rather
    // than one with an empty value.
    if (c.origin) request.headers.Add("Origin", c.origin);
    EXPECT_EQ(util::ReqIsSameOrigin(request), c.same) << (c.origin ? c.origin : "(none)") << " tls=" << c.tls;
  }
}

// Runs `middleware` around a handler that records the request header names it sees.
std::vector<std::string> NamesSeenBehind(const web::Middleware& middleware, web::Request request) {
  // The request is the caller's copy, so the middleware may remove fields from it freely.
  web::Response response;
  test_support::NoStreamContext context(request, response);
  std::vector<std::string> seen;
  // The handler is kept in a local variable because a lambda coroutine reads its captures from the
  // closure, which must live until the coroutine ends. The names are copied into seen while the
  // handler runs, after the middleware has done its work.
  web::Handler handler = middleware([&seen](web::Context& ctx) -> web::Task<> {
    for (const auto& field : ctx.Req().headers.Fields()) seen.push_back(field.first);
    co_return;
  });
  web::asio::io_context io;
  // Nothing runs until io.run(), which returns once no work is left, so seen is complete by then.
  // With detached an exception would be dropped, and would show up as missing names.
  web::asio::co_spawn(io, handler(context), web::asio::detached);
  io.run();
  return seen;
}

TEST(StripRequestXHeaders, RemovesTheListedNamesInAnyLetterCase) {
  struct Case {
    std::vector<std::string> names;
    std::vector<std::string> seen;
  };
  // The request below carries the username header twice, in two spellings. One listed name must
  // remove both, and the fields that stay keep their order and their own letter case.
  const std::vector<Case> cases = {
      {{"X-VelmarDB-Username"}, {"Host", "X-Other"}},
      {{"x-other", "X-VELMARDB-USERNAME"}, {"Host"}},
      {{"X-Absent"}, {"Host", "x-velmardb-username", "X-Other", "X-VelmarDB-USERNAME"}},
      {{}, {"Host", "x-velmardb-username", "X-Other", "X-VelmarDB-USERNAME"}},  // an empty list strips nothing
  };
  for (const auto& c : cases) {
    config::Settings settings;
    settings.StripXHeaders = c.names;
    settings.HasStripXHeaders = !c.names.empty();
    // The settings are set before the middleware is made, and they carry the same list that is
    // passed to it.
    config::SetForTesting(settings);
    web::Request request;
    request.headers.Add("Host", "h");
    request.headers.Add("x-velmardb-username", "mallory");
    request.headers.Add("X-Other", "1");
    request.headers.Add("X-VelmarDB-USERNAME", "eve");
    EXPECT_EQ(NamesSeenBehind(middlewares::StripRequestXHeaders(c.names), request), c.seen)
        << (c.names.empty() ? "(none)" : c.names.front());
  }
  // Puts default settings back, so that tests running later in this process do not inherit the
  // last case.
  config::SetForTesting(config::Settings{});
}

}  // namespace
