/*
 * Checks the auth cookie's token before the next handler runs; a failed cookie lookup and a failed
 * validation both end in 401, but only the latter clears the login.
 */
#include "middlewares/protect_route.h"

#include "models/auth_token.h"
#include "request/cookies.h"
#include "web/steps.h"

namespace middlewares {
namespace {

// Answers 401 with the failure's text; the chain ends there.
bool Reject(web::Context& ctx, const std::string& error) {
  ctx.String(401, error);
  return false;
}

bool Guard(web::Context& ctx) {
  util::TokenFromCookie cookie = util::GetTokenFromAuthCookie(ctx);
  if (!cookie.ok()) return Reject(ctx, cookie.error);

  models::TokenValidation result = models::Validate(cookie.token, models::RequestContext(ctx));
  if (!result.ok()) {
    // Cookies travel in the response headers, so they are changed before Reject writes the answer.
    util::DeleteLoginCookies(ctx);
    util::SetLogoutCookie(ctx);
    return Reject(ctx, result.error);
  }
  return true;
}

}  // namespace

web::Handler ProtectRoute(web::Handler next) { return web::BeforeNext(std::move(next), Guard); }

}  // namespace middlewares
