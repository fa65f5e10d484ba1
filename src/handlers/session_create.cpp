/*
 * Logs a user in with a name and password and answers with the new database session's info. The
 * session is opened first, then added to the request's claims, then read back through them; the
 * cookie is set only once all of that has succeeded. A failed step answers and returns early.
 */
#include "common/error_msg.h"
#include "common/log.h"
#include "config/settings.h"
#include "handlers/session_handlers.h"
#include "models/request_context.h"
#include "request/bind.h"
#include "request/cookies.h"
#include "services/db_sessions.h"

namespace handlers {

web::Task<> CreateSession(web::Context& ctx) {
  std::string bind_error;
  auto credentials = util::BindTextFields(ctx.Req(), {"username", "password", "dbName"}, &bind_error);
  if (!credentials) {
    ctx.NoContent(400);
    co_return;
  }
  const std::string& username = (*credentials)["username"];
  const std::string& db_name = (*credentials)["dbName"];

  velmar::TSessionId session_id;
  std::string connect_error;
  try {
    session_id = co_await util::CreateDBSession(username, (*credentials)["password"], db_name);
  } catch (const std::exception& e) {
    connect_error = e.what();
  }
  if (!connect_error.empty()) {
    util::log::Error("Failed to create VelmarDB session: " + connect_error);
    std::string shown = util::ErrorMsg(connect_error);
    // The server's plain authentication failure gets its own wording; other causes are shown as
    // ErrorMsg returns them.
    ctx.String(401, shown == "Authentication failure" ? "Invalid Credentials" : shown);
    co_return;
  }

  // A token that validates for the page's database: the new session joins that login.
  util::GetTokenClaims(ctx);
  models::SorvaneJWTClaims& claims = models::RequestContext(ctx).MutableClaims();
  const auto now = models::Now();
  const auto idle_deadline = now + config::Get().IdleSessionDuration;
  // A session that joins an existing login keeps that login's limit: with MaxExpiry 1700000000 the
  // new deadline is that same second, however late the session is added. Only a zero MaxExpiry
  // starts a full MaxSessionDuration from now.
  const auto max_deadline =
      claims.MaxExpiry != 0 ? models::FromUnixSeconds(claims.MaxExpiry) : now + config::Get().MaxSessionDuration;

  claims.Username = username;
  std::string token;
  try {
    token = claims.AddSessionToToken(username, session_id, db_name, idle_deadline, max_deadline);
  } catch (const models::TokenError& e) {
    util::log::Error(e.what());
    ctx.String(500, "Could not create auth token");
    co_return;
  }

  std::optional<velmar::TSessionInfo> info;
  std::string info_error;
  try {
    // Looks the session up by database in the claims, so it has to follow AddSessionToToken.
    info = co_await util::GetDBSessionInfo(claims, db_name);
  } catch (const std::exception& e) {
    info_error = e.what();
  }
  // Handled outside the catch block because the cleanup below awaits, and co_await is not allowed
  // inside a handler. If destroying the session fails too, that is only logged and the 500 stands.
  if (!info) {
    util::log::Error("Failed to retrieve VelmarDB sessionInfo: " + info_error);
    ctx.NoContent(500);
    try {
      co_await util::DestroyDBSession(session_id);
    } catch (const std::exception& e) {
      util::log::Error(std::string("Could not destroy VelmarDB session ID: ") + e.what());
    }
    co_return;
  }

  util::SetAuthCookie(ctx, token, max_deadline);
  util::DeleteDocumentCookie(ctx, util::kLogoutCookie);
  ctx.JSON(201, info->ToJson().dump());
}

}  // namespace handlers
