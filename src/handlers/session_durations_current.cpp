/*
 * Tells the browser how long its current session has left, after validating the token from the
 * auth cookie. A token that fails validation is answered 401 with the reason.
 */
#include "handlers/session_handlers.h"
#include "handlers/session_token.h"

namespace handlers {

web::Task<> SessionDurationsCurrent(web::Context& ctx) {
  std::optional<models::AuthToken> token = AuthCookieOrUnauthorized(ctx);
  if (!token) co_return;
  models::TokenValidation result = models::Validate(*token, models::RequestContext(ctx));
  if (!result.ok()) {
    ctx.String(401, result.error);
    co_return;
  }
  const int64_t now = util::UnixSeconds(models::Now());
  const models::DBSessionInfo& entry = *result.entry;
  // Both durations are milliseconds counted from whole seconds: an IdleTimeout 90 seconds ahead
  // gives 90000.
  nlohmann::ordered_json answer{{"dbName", entry.DBName},
                                {"idleDuration", (util::UnixSeconds(entry.IdleTimeout) - now) * 1000},
                                {"maxDuration", (util::UnixSeconds(entry.MaxTimeout) - now) * 1000}};
  ctx.JSON(200, answer.dump());
}

}  // namespace handlers
