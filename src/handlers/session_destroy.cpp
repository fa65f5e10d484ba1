/*
 * Ends the login's session on the request's database. The entry leaves the claims first, then the
 * cookie is rewritten for the remaining sessions or the login cookies are deleted when none is
 * left, and last the server is told to destroy the session. A missing entry is answered 200, not
 * 204.
 */
#include "common/log.h"
#include "handlers/session_handlers.h"
#include "models/auth_token.h"
#include "models/request_context.h"
#include "request/cookies.h"
#include "services/db_sessions.h"

namespace handlers {

web::Task<> DestroySession(web::Context& ctx) {
  models::SorvaneReqContext& request = models::RequestContext(ctx);
  models::SorvaneJWTClaims& claims = request.MutableClaims();
  models::SessionLookup lookup = claims.SessionsInfoMap.GetDBSessionInfo(request.DBName);
  if (!lookup) {
    util::log::Error("Failed to find contextual session for DBName" + lookup.error);
    ctx.NoContent(200);
    co_return;
  }
  // Copied, because the entry the lookup points to is deleted on the next line while its id and
  // deadline are still needed.
  const models::DBSessionInfo removed = *lookup.entry;
  claims.SessionsInfoMap.DeleteSessionInfo(removed.DBName);

  if (!claims.SessionsInfoMap.empty()) {
    std::string token;
    try {
      token = models::NewAuthToken(claims.SessionsInfoMap, claims.Username, removed.MaxTimeout);
    } catch (const models::TokenError& e) {
      util::log::Error(std::string("Could not create AuthToken: ") + e.what());
      ctx.String(500, "Could not create AuthToken");
      co_return;
    }
    util::SetAuthCookie(ctx, token, removed.MaxTimeout);
  } else {
    util::DeleteLoginCookies(ctx);
  }

  // The login has already given up the session here, so a failure is logged and the answer stays
  // 204.
  try {
    co_await util::DestroyDBSession(removed.SessionID);
  } catch (const std::exception& e) {
    util::log::Error(std::string("Could not destroy VelmarDB session ID: ") + e.what());
  }
  ctx.NoContent(204);
}

}  // namespace handlers
