#include "middlewares/redirect_saml.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <memory>

#include "common/log.h"
#include "common/query_values.h"
#include "common/rfc3339.h"
#include "common/url.h"
#include "config/settings.h"
#include "models/auth_token.h"
#include "models/request_context.h"
#include "request/cookies.h"
#include "web/steps.h"

namespace middlewares {
namespace {

std::vector<routingException> RoutingExceptions(const config::Settings& settings) {
  std::vector<routingException> exceptions = {
      {true, "/session/validate"},
      {true, "/fonts"},
      {true, "/geojson"},
      {settings.SAMLEnabled, kSAMLErrorPage},
      {settings.SAMLEnabled, "/saml-post"},
      {settings.JupyterEnabled, settings.JupyterPrefix},
      {settings.BrowserLogs, "/logs"},
  };
  for (const auto& proxy : settings.ReverseProxies) exceptions.push_back({settings.ReverseProxyEnabled, proxy.Path});
  return exceptions;
}

// The entry's user, database and deadlines; never its session identifier.
std::string Describe(const models::DBSessionInfo& entry) {
  return "Username: " + entry.Username + ", DBName: " + entry.DBName +
         ", IdleTimeout: " + util::FormatRFC3339Local(entry.IdleTimeout) +
         ", MaxTimeout: " + util::FormatRFC3339Local(entry.MaxTimeout);
}

// How many times in a row, each within kProviderTripWindow of the last, this browser was sent to the provider
// and came back without a login. The count lives in a cookie of its own (the server keeps no table); Lax, so
// that it comes along on the top-level navigations of the provider's round even where the auth cookie is
// Strict and stays behind. It is only a guard against a loop that the browser would run by itself: a forged
// count harms only the browser that sends it.
constexpr const char* kProviderTripsCookie = "saml-trips";
constexpr int kMaxProviderTrips = 5;
constexpr std::chrono::seconds kProviderTripWindow{60};

// The count the browser sent; anything that is not a small count is no count.
int ProviderTrips(const web::Request& request) {
  const std::string value = request.CookieValue(kProviderTripsCookie).value_or("");
  int trips = 0;
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), trips);
  if (error != std::errc() || end != value.data() + value.size() || trips < 0) return 0;
  return std::min(trips, kMaxProviderTrips);
}

// Only a page the browser navigates to counts as a trip: its own requests for images and the like (a
// favicon) and the application's background calls follow the redirect without any login round.
bool IsNavigation(const web::Request& request) {
  std::optional<std::string_view> destination = request.headers.Get("Sec-Fetch-Dest");
  return !destination || *destination == "document";
}

// 302 to the provider and one more trip counted; once a browser has made too many trips without a login,
// the SAML error page instead, until a minute has passed since its last trip.
void SendToProvider(web::Context& ctx, const std::string& provider_url) {
  if (!IsNavigation(ctx.Req())) {
    ctx.Redirect(302, provider_url);
    return;
  }
  const int trips = ProviderTrips(ctx.Req());
  if (trips >= kMaxProviderTrips) {
    util::log::Error("Browser came back from the SAML provider without a login " + std::to_string(trips) +
                     " times in a row, showing the SAML error page instead");
    ctx.Redirect(303, kSAMLErrorPage);
    return;
  }
  web::Cookie cookie;
  cookie.name = kProviderTripsCookie;
  cookie.value = std::to_string(trips + 1);
  cookie.path = "/";
  cookie.max_age = kProviderTripWindow.count();  // relative, so a browser's clock cannot stretch or void it
  cookie.http_only = true;
  cookie.secure = config::Get().HTTPS;
  cookie.same_site = web::SameSite::Lax;
  ctx.SetCookie(cookie);
  ctx.Redirect(302, provider_url);
}

// Whether the request goes on; otherwise it has been sent to the identity provider.
bool Redirect(web::Context& ctx) {
  if (!config::Get().SAMLEnabled || SkipRedirectSAML(ctx)) return true;
  SAMLRedirectURL provider = buildSAMLUrlWithRelayQuery(ctx.Req());
  if (!provider.error.empty()) {
    util::log::Error("Could not set SAML redirect: " + provider.error);
    throw std::runtime_error("Could not set SAML redirect");  // a plain error: 500 from the error handler
  }

  util::TokenFromCookie cookie = util::GetTokenFromAuthCookie(ctx);
  if (!cookie.ok()) {
    util::log::Info("No cookie found, redirecting to SAML provider for authentication");
    SendToProvider(ctx, provider.url);
    return false;
  }
  models::TokenValidation validation = models::Validate(cookie.token, models::RequestContext(ctx));
  if (validation.ok()) {
    // The login reached the browser: its trips are over.
    if (ctx.Req().CookieValue(kProviderTripsCookie)) util::DeleteHTTPOnlyCookie(ctx, kProviderTripsCookie);
    return true;
  }
  util::log::Info("Could not validate session, redirecting to SAML provider: " + validation.error);
  if (validation.entry) util::log::Info("DBSessionInfo returned: " + Describe(*validation.entry));
  SendToProvider(ctx, provider.url);
  return false;
}

}  // namespace

web::Handler RedirectSAML(web::Handler next) { return web::BeforeNext(std::move(next), Redirect); }

bool SkipRedirectSAML(web::Context& ctx) {
  const web::Request& request = ctx.Req();
  if (request.method != "GET") return true;
  const std::string path = util::PathUnescape(request.path).value_or(request.path);
  return containsRoutingException(path, RoutingExceptions(config::Get()));
}

bool containsRoutingException(const std::string& path, const std::vector<routingException>& exceptions) {
  for (const auto& exception : exceptions)
    if (exception.Enabled && path.compare(0, exception.Path.size(), exception.Path) == 0) return true;
  return false;
}

SAMLRedirectURL buildSAMLUrlWithRelayQuery(const web::Request& request) {
  const config::Settings& settings = config::Get();
  util::Url url = settings.SAMLURL.value_or(util::Url{});
  util::ParsedQuery query = util::ParseQuery(url.raw_query);

  std::string relay = request.path;
  if (!request.raw_query.empty()) relay += "?" + request.raw_query;
  query.values.emplace(settings.SAMLReturnURL ? "returnurl" : "RelayState", relay);  // after same-name values

  // Written back through the URL's own text form: address, "?", the query, then "#" and the escaped fragment.
  url.raw_query = util::EncodeQuery(query.values);
  url.force_query = false;
  return {url.String(), query.error};
}

}  // namespace middlewares
