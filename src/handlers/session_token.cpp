/*
 * Turns a failed read of the auth cookie into a finished 401, so a caller that gets nullopt just
 * has to return.
 */
#include "handlers/session_token.h"

#include "request/cookies.h"

namespace handlers {

std::optional<models::AuthToken> AuthCookieOrUnauthorized(web::Context& ctx) {
  util::TokenFromCookie cookie = util::GetTokenFromAuthCookie(ctx);
  if (cookie.ok()) return std::move(cookie.token);
  ctx.String(401, "Not Authenticated: no auth token cookie read");
  return std::nullopt;
}

}  // namespace handlers
