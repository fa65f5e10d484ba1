/*
 * Checks the login's token against the request context and answers 200 with the user and database,
 * or 401 with the validation error. On failure it also decides how much of the login to drop: one
 * failed database or the whole cookie.
 */
#include "config/settings.h"
#include "handlers/session_handlers.h"
#include "handlers/session_token.h"
#include "request/cookies.h"

namespace handlers {

web::Task<> ValidateSession(web::Context& ctx) {
  std::optional<models::AuthToken> token = AuthCookieOrUnauthorized(ctx);
  if (!token) co_return;
  models::SorvaneReqContext& request = models::RequestContext(ctx);
  models::TokenValidation result = models::Validate(*token, request);
  if (result.ok()) {
    nlohmann::ordered_json answer{{"username", result.claims->Username}, {"dbName", result.entry->DBName}};
    ctx.JSON(200, answer.dump());
    co_return;
  }

  if (config::Get().CustomIntegrationAuth) util::DeleteHTTPOnlyCookie(ctx, util::kServersJSONCookie);
  // Only this page's database failed while the login has others: keep the login.
  if (result.claims) {
    models::SessionsInfoMap others = result.claims->SessionsInfoMap;  // the claims may be shared: read only
    others.DeleteSessionInfo(request.DBName);
    // With sessions on sales and hr and a request for sales, others still holds hr, so the auth
    // cookie stays. An empty DBName or no other session falls through to the logout below.
    if (!request.DBName.empty() && !others.empty()) {
      ctx.String(401, result.error);
      co_return;
    }
  }
  util::DeleteHTTPOnlyCookie(ctx, config::Get().AuthCookieName);
  util::SetLogoutCookie(ctx);
  ctx.String(401, result.error);
}

}  // namespace handlers
