#include "middlewares/protect_route.h"

#include "models/auth_token.h"
#include "util/cookies.h"

namespace middlewares {
namespace {

// Answers 401 with the failure's text and ends the request with it.
[[noreturn]] void Reject(web::Context& ctx, const std::string& error) {
  ctx.String(401, error);
  throw web::HttpError(401, error);
}

web::Task<> Guard(std::shared_ptr<const web::Handler> next, web::Context& ctx) {
  util::TokenFromCookie cookie = util::GetTokenFromAuthCookie(ctx);
  if (!cookie.ok()) Reject(ctx, cookie.error);

  models::TokenValidation result = models::Validate(cookie.token, models::RequestContext(ctx));
  if (!result.ok()) {
    util::DeleteLoginCookies(ctx);
    util::SetLogoutCookie(ctx);
    Reject(ctx, result.error);
  }
  co_await (*next)(ctx);
}

}  // namespace

web::Handler ProtectRoute(web::Handler next) {
  auto shared_next = std::make_shared<const web::Handler>(std::move(next));
  return [shared_next](web::Context& ctx) { return Guard(shared_next, ctx); };
}

}  // namespace middlewares
