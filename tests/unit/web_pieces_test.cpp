/*
 * Checks small, separate pieces of the web layer, from path cleaning and dates to headers,
 * cookies, cipher suites and the access log. Most tests call a function with fixed input and
 * compare its whole output with literal text, so a changed blank or letter case fails. Requests,
 * headers and cookies are built in memory within each test, with no server running. The one thing
 * that outlasts a test is the time zone, which the access log test sets for the process.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "handlers/health.h"
#include "middlewares/access_log.h"
#include "web/context.h"
#include "web/http_date.h"
#include "web/request_target.h"
#include "web/static_files.h"
#include "web/tls_config.h"

namespace {

TEST(CleanPath, NeverClimbsAboveTheRoot) {
  // The result starts with a slash and loses a trailing one, except for the root itself. In
  // "a/../../x" the first ".." removes "a" and the second finds nothing to remove, which gives
  // "/x". Three dots are an ordinary name.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"", "/"},       {"/", "/"},          {"a/b", "/a/b"},   {"/a/./b/", "/a/b"}, {"/a//b", "/a/b"},
      {"/../x", "/x"}, {"a/../../x", "/x"}, {"/a/b/..", "/a"}, {"..", "/"},         {"/a/.../b", "/a/.../b"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(web::CleanPath(in), out) << in;
}

// The hand-written formatter against the C library's, across the calendar's corners.
TEST(HttpDate, MatchesStrftimeAndReadsBack) {
  // 2000 is a leap year because it divides by 400 and 2100 is not, so the second after 2100-02-28
  // 23:59:59 is already in March. The negative value is the day before 1970, where division that
  // rounds toward zero can go wrong.
  const std::time_t kTimes[] = {0,
                                59,
                                951782400 /* 2000-02-29 */,
                                1798070400,
                                4107542399 /* 2100-02-28 */,
                                253402300799 /* 9999-12-31 23:59:59 */,
                                -86400};
  for (std::time_t when : kTimes) {
    std::tm utc{};
    gmtime_r(&when, &utc);
    char expected[64];
    size_t length = std::strftime(expected, sizeof expected, "%a, %d %b %Y %H:%M:%S GMT", &utc);
    EXPECT_EQ(web::HttpDate(when), std::string(expected, length)) << when;
    // Reading the text back must give the same second, so the formatter and the parser are tested
    // against each other too.
    EXPECT_EQ(web::ParseHttpDate(web::HttpDate(when)), when) << when;
  }
}

TEST(RequestTarget, SplitsPathAndQueryAndRefusesBadForms) {
  std::string path, query;
  // The escape in the path is checked but not decoded: "%20" comes out as it went in.
  ASSERT_TRUE(web::SplitRequestTarget("/a%20b?x=1&y", path, query));
  EXPECT_EQ(path, "/a%20b");
  EXPECT_EQ(query, "x=1&y");
  // The absolute form gives up its scheme and host; the path and query remain.
  ASSERT_TRUE(web::SplitRequestTarget("http://host:1/p?q", path, query));
  EXPECT_EQ(path, "/p");
  EXPECT_EQ(query, "q");
  ASSERT_TRUE(web::SplitRequestTarget("/q?%zz", path, query));  // the query is kept raw
  // A cut or non-hexadecimal escape is refused in the path, though the same text passes in a
  // query.
  EXPECT_FALSE(web::SplitRequestTarget("/a%2", path, query));
  EXPECT_FALSE(web::SplitRequestTarget("/a%g0", path, query));
  EXPECT_FALSE(web::SplitRequestTarget("nopath", path, query));
}

TEST(AccessLog, LineFormatAndRedaction) {
  // The line shows local time with its offset, so the zone is fixed to make "+0000" hold on any
  // machine.
  setenv("TZ", "UTC", 1);
  web::Request request;
  request.method = "GET";
  request.target = "/health?password=p&user=alice&session-id=s&sorvanesid=t&apiKey=k";
  request.remote_address = "10.0.0.9";
  std::string line = middlewares::FormatAccessLine(request, 200, 17, 1709647629);  // 2024-03-05 14:07:09 UTC
  EXPECT_EQ(line,
            "10.0.0.9 - - [05/Mar/2024:14:07:09 +0000] \"GET /health?password=REDACTED&user=alice&"
            "session-id=REDACTED&sorvanesid=REDACTED&apiKey=REDACTED HTTP/1.1\" 200 17\n");
  // A connection taken over by a tunnel: what went to the client, what came from it, and for how long.
  request.target = "/jupyter/api/kernels/k/channels";
  // The large count, bytes sent to the client, takes the usual size column. The 2048 bytes
  // received follow as "in=", and 12503 milliseconds are written as 12.503s.
  line = middlewares::FormatAccessLine(request, 101, 41943040, 1709647629,
                                       web::TakenOverTraffic{2048, std::chrono::milliseconds(12503)});
  EXPECT_EQ(line,
            "10.0.0.9 - - [05/Mar/2024:14:07:09 +0000] \"GET /jupyter/api/kernels/k/channels HTTP/1.1\" 101 "
            "41943040 in=2048 duration=12.503s\n");
}

TEST(Headers, RepeatedListItemsAreMergedIntoOneField) {
  struct Case {
    std::vector<const char*> fields;
    std::vector<std::string> after;
  };
  // Items are compared without regard to case and the first spelling is kept, while blanks and
  // empty items disappear. Two fields with nothing in common stay two fields, and a header that is
  // absent is not created.
  const std::vector<Case> cases = {
      {{"Origin", "Accept-Encoding"}, {"Origin", "Accept-Encoding"}},  // nothing repeats: left as it was
      {{"Origin", "origin, Accept-Encoding", "Accept-Encoding"}, {"Origin, Accept-Encoding"}},
      {{"Origin,,  Cookie ,ORIGIN"}, {"Origin, Cookie"}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    web::Headers headers;
    headers.Add("Content-Type", "text/plain");
    for (const char* field : c.fields) headers.Add("Vary", field);
    headers.MergeRepeatedItems("Vary");
    std::vector<std::string> after;
    for (auto value : headers.Values("Vary")) after.emplace_back(value);
    EXPECT_EQ(after, c.after) << (c.fields.empty() ? "" : c.fields.front());
    // Merging one header must leave the others alone.
    EXPECT_EQ(headers.Get("Content-Type"), "text/plain");
  }
}

// The headers are added from the weakest source to the strongest: the connection's address, then
// X-Real-IP, then X-Forwarded-For, of which the leftmost address is taken.
TEST(AccessLog, ClientAddressPrefersForwardingHeaders) {
  web::Request request;
  request.remote_address = "10.0.0.9";
  EXPECT_EQ(middlewares::RemoteIp(request), "10.0.0.9");
  request.headers.Add("X-Real-IP", "10.1.1.1");
  EXPECT_EQ(middlewares::RemoteIp(request), "10.1.1.1");
  request.headers.Add("X-Forwarded-For", "1.2.3.4, 5.6.7.8");
  EXPECT_EQ(middlewares::RemoteIp(request), "1.2.3.4");
}

// A true result means an objection to the list; false means that HTTP/2 can use it. The order
// matters: 0x009d is accepted after permitted suites but not before them. The last list passes
// because its unsuitable entries stand at the end.
TEST(Http2SuiteRule, RequiresTheMandatorySuiteAndPermittedOnesFirst) {
  EXPECT_FALSE(web::CheckSuitesForHttp2({0xc02f, 0xc02b, 0xc030, 0x009d}));  // the default list
  EXPECT_TRUE(web::CheckSuitesForHttp2({0x009d}));                           // lacks the required suite
  EXPECT_TRUE(web::CheckSuitesForHttp2({0x009d, 0xc02f}));                   // permitted after prohibited
  EXPECT_TRUE(web::CheckSuitesForHttp2({0, 0xc02f}));                        // an unknown name counts as prohibited
  EXPECT_FALSE(web::CheckSuitesForHttp2({0xc02b, 0x1301, 0x0035, 0}));
}

TEST(TlsNames, MapsNumbersToOpenSslNames) {
  EXPECT_EQ(web::OpenSslSuiteName(0xc02f)->name, "ECDHE-RSA-AES128-GCM-SHA256");
  // TLS 1.3 suites are marked because OpenSSL configures them through a separate call.
  EXPECT_TRUE(web::OpenSslSuiteName(0x1302)->tls13);
  EXPECT_FALSE(web::OpenSslSuiteName(0x5600));
  EXPECT_FALSE(web::OpenSslSuiteName(0));
  EXPECT_EQ(web::OpenSslGroupName(29), "X25519");
  // An unknown group gives an empty name, whereas an unknown suite gives an empty result that must
  // be tested before use.
  EXPECT_EQ(web::OpenSslGroupName(0), "");
}

TEST(Cookie, HeaderValue) {
  web::Cookie cookie{.name = "zum", .value = "v", .path = "/"};
  // A default time point is the start of 1970. It is written out as a real date and not treated as
  // unset, which is how a cookie is made to expire at once.
  cookie.expires = std::chrono::system_clock::time_point{};
  cookie.http_only = true;
  cookie.secure = true;
  cookie.same_site = web::SameSite::Strict;
  EXPECT_EQ(cookie.HeaderValue(),
            "zum=v; Path=/; Expires=Thu, 01 Jan 1970 00:00:00 GMT; HttpOnly; Secure; SameSite=Strict");
}

TEST(Request, CookiesQueryAndFormValues) {
  web::Request request;
  // The quotes around the value belong to the header's syntax and are not part of what CookieValue
  // returns.
  request.headers.Add("Cookie", "a=1; zum=\"tok\"; b=2");
  request.raw_query = "x=a%20b&y=c+d&x=second";
  request.headers.Add("Content-Type", "application/x-www-form-urlencoded");
  request.body = "y=from+body";
  EXPECT_EQ(request.CookieValue("zum"), "tok");
  EXPECT_EQ(request.CookieValue("none"), std::nullopt);
  // The view reads the same value in place, inside the header's own text.
  const std::string_view cookie_line = *request.headers.Get("Cookie");
  // The view points into the header's text, so it is valid just as long as that header stays
  // unchanged. The pointer checks below would fail for a view of a copy.
  const std::optional<std::string_view> in_place = request.CookieView("zum");
  ASSERT_TRUE(in_place.has_value());
  EXPECT_EQ(*in_place, "tok");
  EXPECT_GE(in_place->data(), cookie_line.data());
  EXPECT_LE(in_place->data() + in_place->size(), cookie_line.data() + cookie_line.size());
  EXPECT_EQ(request.CookieView("none"), std::nullopt);
  // Of the two values for "x" the first one wins.
  EXPECT_EQ(request.QueryParam("x"), "a b");
  EXPECT_EQ(request.QueryParam("y"), "c d");
  // The form body comes before the query: "y" is in both and the body's value is returned. "x" is
  // missing from the body, so the query supplies it.
  EXPECT_EQ(request.FormValue("y"), "from body");
  EXPECT_EQ(request.FormValue("x"), "a b");
}

TEST(Health, DurationText) {
  using namespace std::chrono;
  // Once a unit appears, the smaller ones follow even when zero, and larger ones that are zero are
  // left out. Hours are the largest unit, so 43200 minutes give 720h and not 30 days.
  EXPECT_EQ(handlers::DurationText(minutes(60)), "1h0m0s");
  EXPECT_EQ(handlers::DurationText(minutes(30)), "30m0s");
  EXPECT_EQ(handlers::DurationText(minutes(43200)), "720h0m0s");
  EXPECT_EQ(handlers::DurationText(seconds(0)), "0s");
}

}  // namespace
