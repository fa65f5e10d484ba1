/*
 * Checks the cookies that the login and logout helpers add to an answer, and how a request's
 * cookie and Referer lead to its token claims and session ID. An Exchange stands for one request
 * with its answer, and its request context is built from the headers given at construction. The
 * settings are shared by the whole program, so each test that depends on them installs them before
 * it makes an Exchange. Failures come back either as an error text or as a thrown HttpError with
 * the status already set on the answer.
 */
#include <gtest/gtest.h>

#include "middlewares/extend_context.h"
#include "request/cookies.h"
#include "services/db_sessions.h"
#include "test_context.h"
#include "test_key.h"

namespace {

// A request and its answer, with the request context that ExtendContext would make.
struct Exchange {
  // The context is constructed from the request and the response, so both must be declared before
  // it.
  web::Request request;
  web::Response response;
  test_support::NoStreamContext ctx{request, response};

  explicit Exchange(std::string cookie = "", std::string referer = "") {
    // Both headers have to be in place before the request context is built below, because it is
    // made from them. An empty argument means no header at all, which differs from the cookie
    // "zum=" with an empty value.
    if (!cookie.empty()) request.headers.Add("Cookie", cookie);
    if (!referer.empty()) request.headers.Add("Referer", referer);
    ctx.Set(middlewares::NewSorvaneReqContext(ctx));
  }
  std::vector<std::string_view> SetCookies() const { return response.headers.Values("Set-Cookie"); }
};

TEST(AuthCookie, AttributesFollowTheSecuritySettings) {
  struct Case {
    // In these cases any one of the three settings adds Secure. SameSite is Strict under
    // ultra_secure even when cross_domain is also set, None under cross_domain alone, and Lax
    // otherwise. Browsers accept SameSite=None only together with Secure, so cross_domain needs it
    // without https too.
    bool https, cross_domain, ultra_secure;
    const char* attributes;
  } cases[] = {
      {false, false, false, "; HttpOnly; SameSite=Lax"},
      {true, false, false, "; HttpOnly; Secure; SameSite=Lax"},
      {false, true, false, "; HttpOnly; Secure; SameSite=None"},
      {true, true, false, "; HttpOnly; Secure; SameSite=None"},
      {false, false, true, "; HttpOnly; Secure; SameSite=Strict"},
      {true, true, true, "; HttpOnly; Secure; SameSite=Strict"},
  };
  for (const auto& c : cases) {
    config::Settings settings;
    settings.HTTPS = c.https;
    settings.CrossDomain = c.cross_domain;
    settings.UltraSecureMode = c.ultra_secure;
    config::SetForTesting(std::move(settings));
    Exchange exchange;
    util::SetAuthCookie(exchange.ctx, "TOKEN", util::TimePoint(std::chrono::seconds(1700000000)));
    ASSERT_EQ(exchange.SetCookies().size(), 1u);
    EXPECT_EQ(exchange.SetCookies()[0],
              std::string("zum=TOKEN; Path=/; Expires=Tue, 14 Nov 2023 22:13:20 GMT") + c.attributes);
  }
  // Puts the default settings back, so that later tests do not inherit the last case.
  config::SetForTesting(config::Settings{});
}

TEST(AuthCookie, DeletingCookiesCarryNoSecurityAttributes) {
  config::Settings settings;
  // With these settings a login cookie would carry Secure and SameSite=Strict, so their absence
  // below belongs to the deleting helpers.
  settings.HTTPS = settings.UltraSecureMode = settings.CustomIntegrationAuth = true;
  config::SetForTesting(std::move(settings));
  Exchange exchange;
  util::DeleteLoginCookies(exchange.ctx);
  util::DeleteDocumentCookie(exchange.ctx, "kib");
  util::SetLogoutCookie(exchange.ctx);
  auto cookies = exchange.SetCookies();
  // The first call adds two cookies and the other two add one each, in call order. The first three
  // expire at time zero, which makes a browser drop them. For the logout cookie only the start is
  // compared, not its expiry time.
  ASSERT_EQ(cookies.size(), 4u);
  EXPECT_EQ(cookies[0], "zum=; Path=/; Expires=Thu, 01 Jan 1970 00:00:00 GMT; HttpOnly");
  EXPECT_EQ(cookies[1], "servers-json=; Path=/; Expires=Thu, 01 Jan 1970 00:00:00 GMT; HttpOnly");
  EXPECT_EQ(cookies[2], "kib=; Path=/; Expires=Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_TRUE(cookies[3].starts_with("kib=logout-initiated; Path=/; Expires=")) << cookies[3];
  EXPECT_EQ(cookies[3].find("HttpOnly"), std::string_view::npos);
  config::SetForTesting(config::Settings{});
}

TEST(RequestSession, TokenClaimsAndSessionID) {
  config::SetForTesting(testing_support::SettingsWithKey());
  const auto future = models::Now() + std::chrono::hours(1);
  models::SessionsInfoMap sessions;
  // The session is stored under the database name "sales", which has to match the first path
  // segment of the Referer.
  sessions.Set("sales", {"u", "sid-sales", future, future, "sales"});
  const std::string token = models::NewAuthToken(sessions, "u", future);

  Exchange none;
  EXPECT_EQ(util::GetTokenFromAuthCookie(none.ctx).error,
            "Error reading AuthToken from cookie: named cookie not present");
  EXPECT_EQ(util::GetTokenClaims(none.ctx), nullptr);
  EXPECT_FALSE(models::RequestContext(none.ctx).UsesTokenAuth);

  Exchange empty("zum=");
  // The cookie is present but empty, so the cause after the colon is empty. Presence alone makes
  // UsesTokenAuth true.
  EXPECT_EQ(util::GetTokenFromAuthCookie(empty.ctx).error, "Error reading AuthToken from cookie: ");
  EXPECT_TRUE(models::RequestContext(empty.ctx).UsesTokenAuth);

  // A token that does not validate for the page's database leaves the request's own claims.
  Exchange elsewhere("zum=" + token, "http://host/other/dashboards");
  auto own_claims = models::RequestContext(elsewhere.ctx).Claims;
  EXPECT_EQ(util::GetTokenClaims(elsewhere.ctx), own_claims);
  EXPECT_THROW(util::GetSessionIDFromCtx(elsewhere.ctx), web::HttpError);
  // The helper sets the status before it throws and leaves the body empty. GetSessionID reports
  // the same situation as text and does not throw.
  EXPECT_EQ(elsewhere.response.status, 500);
  EXPECT_TRUE(elsewhere.response.body.empty());
  EXPECT_EQ(util::GetSessionID(elsewhere.ctx).error,
            "Could not find SessionInfo: No session for given DB context 'other'");

  Exchange valid("a=b; zum=" + token, "http://host/sales/dashboards");
  auto claims = util::GetTokenClaims(valid.ctx);
  ASSERT_NE(claims, nullptr);
  EXPECT_EQ(models::RequestContext(valid.ctx).Claims, claims);
  EXPECT_EQ(util::GetSessionIDFromCtx(valid.ctx), "sid-sales");
  EXPECT_EQ(util::GetSessionID(valid.ctx).session_id, "sid-sales");
  EXPECT_EQ(models::RequestContext(valid.ctx).Fingerprint.size(), 36u);
}

TEST(RequestSession, UnparsableRefererIsAnswered400) {
  Exchange exchange;
  // The Referer is set after construction, since building the context throws for this value and
  // would end the test inside the constructor. The sequence %zz is not a valid percent escape
  // because z is not a hex digit.
  exchange.request.headers.Set("Referer", "http://h/%zz/x");
  EXPECT_THROW(middlewares::NewSorvaneReqContext(exchange.ctx), web::HttpError);
  EXPECT_EQ(exchange.response.status, 400);
  EXPECT_TRUE(exchange.response.committed);
  EXPECT_TRUE(exchange.response.body.empty());
}

}  // namespace
