/*
 * Answers with the databases open to the login as JSON, asking the database server through one
 * session from the request's claims. Having no session and a failed call both end in the same 500,
 * and only the log line tells them apart.
 */
#include "common/log.h"
#include "handlers/session_handlers.h"
#include "models/db_access_list.h"
#include "models/request_context.h"
#include "services/db_sessions.h"

namespace handlers {

web::Task<> SessionGetDatabases(web::Context& ctx) {
  const models::DBSessionInfo* entry = models::RequestContext(ctx).Claims->SessionsInfoMap.GetSingleSessionInfo();
  std::optional<std::vector<velmar::TDBInfo>> databases;
  std::string error = "no session";
  if (entry != nullptr) {
    try {
      databases = co_await util::GetDBAccessList(entry->SessionID);
    } catch (const std::exception& e) {
      error = e.what();
    }
  }
  if (!databases) {
    util::log::Error("Could not retrieve thriftDBAccessList: " + error);
    ctx.NoContent(500);
    co_return;
  }
  ctx.JSON(200, models::DBAccessListJSON(models::CreateDBAccessList(*databases)));
}

}  // namespace handlers
