/*
 * Logs the user out everywhere: drops the login cookies, destroys each session in the claims and
 * sets the logout cookie.
 */
#include "common/log.h"
#include "handlers/session_handlers.h"
#include "models/request_context.h"
#include "request/cookies.h"
#include "services/db_sessions.h"

namespace handlers {

web::Task<> DestroyAllSessions(web::Context& ctx) {
  util::DeleteLoginCookies(ctx);
  const models::SessionsInfoMap sessions = models::RequestContext(ctx).Claims->SessionsInfoMap;
  for (const auto& [db_name, entry] : sessions.Entries()) {
    // Caught per session, so one that cannot be destroyed does not keep the others open.
    try {
      co_await util::DestroyDBSession(entry.SessionID);
    } catch (const std::exception& e) {
      util::log::Error(std::string("Could not destroy DB session ID: ") + e.what());
    }
  }
  util::SetLogoutCookie(ctx);
  ctx.NoContent(204);
}

}  // namespace handlers
