/*
 * Writes and deletes the login's cookies, and reads the caller's token, claims and session from
 * the request. Each cookie written here starts from the same root-path cookie, so a deletion names
 * the path that the cookie was set with. Reading claims goes from the auth cookie through token
 * validation, while the session lookup uses only the claims already on the request context.
 */
#include "request/cookies.h"

#include "common/log.h"
#include "config/settings.h"

namespace util {
namespace {

web::Cookie RootCookie(const std::string& name, std::string value) {
  web::Cookie cookie;
  cookie.name = name;
  cookie.value = std::move(value);
  cookie.path = "/";
  return cookie;
}

void DeleteCookie(web::Context& ctx, const std::string& name, bool http_only) {
  web::Cookie cookie = RootCookie(name, "");
  // A browser drops its stored cookie when it receives one with the same name and path whose
  // expiry has passed.
  cookie.expires = std::chrono::system_clock::time_point{};  // the Unix epoch
  cookie.http_only = http_only;
  ctx.SetCookie(cookie);
}

web::Cookie AuthCookie(const std::string& token, TimePoint expiry) {
  const config::Settings& settings = config::Get();
  web::Cookie cookie = RootCookie(settings.AuthCookieName, token);
  cookie.expires = std::chrono::time_point_cast<std::chrono::system_clock::duration>(expiry);
  cookie.http_only = true;
  // Secure whenever the server speaks HTTPS; Lax unless cross-domain or ultra-secure mode ask otherwise.
  cookie.secure = settings.HTTPS || settings.CrossDomain || settings.UltraSecureMode;
  // Ultra-secure mode wins when both modes are set, giving Strict. Browsers accept None only on a
  // Secure cookie, so cross-domain mode turns `secure` on above even when HTTPS is off.
  cookie.same_site = settings.UltraSecureMode ? web::SameSite::Strict
                     : settings.CrossDomain   ? web::SameSite::None
                                              : web::SameSite::Lax;
  return cookie;
}

}  // namespace

void SetAuthCookie(web::Context& ctx, const std::string& token, TimePoint expiry) {
  ctx.SetCookie(AuthCookie(token, expiry));
}

// Built by the same helper as the cookie SetAuthCookie sets, so the two carry the same attributes.
std::string AuthCookieHeader(const std::string& token, TimePoint expiry) {
  return AuthCookie(token, expiry).HeaderValue();
}

void SetLogoutCookie(web::Context& ctx) {
  web::Cookie cookie = RootCookie(kLogoutCookie, "logout-initiated");
  cookie.expires = std::chrono::system_clock::now() + config::Get().MaxSessionDuration;
  ctx.SetCookie(cookie);
}

void DeleteHTTPOnlyCookie(web::Context& ctx, const std::string& name) { DeleteCookie(ctx, name, true); }

void DeleteDocumentCookie(web::Context& ctx, const std::string& name) { DeleteCookie(ctx, name, false); }

void DeleteLoginCookies(web::Context& ctx) {
  DeleteHTTPOnlyCookie(ctx, config::Get().AuthCookieName);
  if (config::Get().CustomIntegrationAuth) DeleteHTTPOnlyCookie(ctx, kServersJSONCookie);
}

TokenFromCookie GetTokenFromAuthCookie(web::Context& ctx) {
  std::optional<std::string> value = ctx.Req().CookieValue(config::Get().AuthCookieName);
  if (!value) return {{}, "Error reading AuthToken from cookie: named cookie not present"};
  // An empty cookie is an error just as an absent one is, but with its own text.
  if (value->empty()) return {{}, "Error reading AuthToken from cookie: "};
  return {std::move(*value), {}};
}

// Null means the cookie gave no token. Otherwise the result is the validated claims or, when
// validation fails, whatever claims the request context holds.
std::shared_ptr<const models::SorvaneJWTClaims> GetTokenClaims(web::Context& ctx) {
  TokenFromCookie cookie = GetTokenFromAuthCookie(ctx);
  if (!cookie.ok()) return nullptr;
  models::SorvaneReqContext& request = models::RequestContext(ctx);
  models::TokenValidation result = models::Validate(cookie.token, request);
  return result.ok() ? result.claims : request.Claims;
}

// The request's claims must be set before this is called, since they are read without a null test.
std::string GetSessionIDFromCtx(web::Context& ctx) {
  models::SorvaneReqContext& request = models::RequestContext(ctx);
  models::SessionLookup lookup = request.Claims->SessionsInfoMap.GetDBSessionInfo(request.DBName);
  if (lookup) return lookup.entry->SessionID;
  log::Error("Session does not exist for given DB context '" + request.DBName + "': " + lookup.error);
  // The 500 response is written before the throw, which keeps the caller from going on without a
  // session ID.
  ctx.NoContent(500);
  throw web::HttpError(500, lookup.error);
}

}  // namespace util
