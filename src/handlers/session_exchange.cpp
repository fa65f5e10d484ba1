/*
 * Moves a login to another database without asking for the password again. A live session on that
 * database is reused and only its info is read; otherwise a new session is exchanged from one the
 * login already holds, added to the token and sent back in a new cookie.
 */
#include "common/log.h"
#include "config/settings.h"
#include "handlers/session_handlers.h"
#include "models/request_context.h"
#include "request/bind.h"
#include "request/cookies.h"
#include "services/db_sessions.h"

namespace handlers {

web::Task<> ExchangeSession(web::Context& ctx) {
  std::string bind_error;
  auto body = util::BindTextFields(ctx.Req(), {"dbName"}, &bind_error);
  if (!body || (*body)["dbName"].empty()) {
    // An empty dbName is answered 400 as well, but there is no bind error to log for it.
    if (!body) util::log::Error(bind_error);
    ctx.NoContent(400);
    co_return;
  }
  const std::string db_name = (*body)["dbName"];
  models::SorvaneJWTClaims& claims = models::RequestContext(ctx).MutableClaims();

  // A live session on that database already: answer it, make nothing new.
  models::SessionLookup existing = claims.SessionsInfoMap.GetDBSessionInfo(db_name);
  // An expired entry does not count as existing, so the request goes on to the exchange below.
  if (existing && !existing.entry->IsExpired()) {
    std::optional<velmar::TSessionInfo> info;
    try {
      info = co_await util::GetThriftSessionInfo(existing.entry->SessionID);
    } catch (const std::exception&) {}
    if (info)
      ctx.JSON(200, info->ToJson().dump());
    else
      ctx.NoContent(500);
    co_return;
  }

  const models::DBSessionInfo* source = claims.SessionsInfoMap.GetSingleSessionInfo();
  if (source == nullptr) {
    ctx.NoContent(500);
    co_return;
  }
  // Copied before the await and before AddSessionToToken works on the claims that source points
  // into.
  const std::string username = source->Username;
  util::ExchangedSession exchanged = co_await util::ExchangeSessionID(source->SessionID, db_name);
  if (!exchanged.ok()) {
    ctx.NoContent(500);
    co_return;
  }

  // The login's own limit is carried over, so changing databases does not extend it: one with an
  // hour left still has an hour afterwards. Only the idle deadline starts again from now.
  const auto max_deadline = models::FromUnixSeconds(claims.MaxExpiry);
  std::string token;
  try {
    token = claims.AddSessionToToken(username, exchanged.session_id, db_name,
                                     models::Now() + config::Get().IdleSessionDuration, max_deadline);
  } catch (const models::TokenError& e) {
    util::log::Error(e.what());
    ctx.String(500, "Could not create auth token");
    co_return;
  }
  util::SetAuthCookie(ctx, token, max_deadline);
  ctx.JSON(200, exchanged.info->ToJson().dump());
}

}  // namespace handlers
