/*
 * Answers privilege lookups from a database session held in the request's claims. Both handlers
 * get their session through LiveSession, then await the lookup and turn its result into JSON. A
 * failed lookup is logged with its cause, while the browser gets a 404 whose text names only the
 * database or table.
 */
#include "common/log.h"
#include "handlers/json_answer.h"
#include "handlers/privilege_handlers.h"
#include "models/request_context.h"
#include "services/db_privileges.h"

namespace handlers {
namespace {

// The live session of `db_name` (any one for an empty name); logs and answers 404 when there is none.
const models::DBSessionInfo* LiveSession(web::Context& ctx, const std::string& db_name) {
  models::SessionLookup lookup = models::RequestContext(ctx).Claims->SessionsInfoMap.GetDBSessionInfo(db_name);
  if (lookup && !lookup.entry->IsExpired()) return lookup.entry;
  // `lookup` being true at this point means an entry was found but has expired; otherwise the
  // lookup's own error gives the reason.
  util::log::Error("Session does not exist for given DB context: '" + db_name + "'" +
                   (lookup ? std::string("the session has expired") : lookup.error));
  ctx.NoContent(404);
  return nullptr;
}

}  // namespace

web::Task<> FetchSessionPrivileges(web::Context& ctx) {
  const std::string db_name = models::GetDBNameFromParams(ctx);
  const models::DBSessionInfo* entry = LiveSession(ctx, db_name);
  // LiveSession has already written the 404, so nothing more may be answered.
  if (entry == nullptr) co_return;
  util::Privileges privileges;
  try {
    privileges = co_await util::GetDBPrivileges(*entry);
  } catch (const std::exception& e) {
    const std::string text = "Could not fetch roles for dbName '" + db_name + "'";
    util::log::Error(text + e.what());
    co_return ctx.String(404, text);
  }
  AnswerJSON(ctx, 200, util::PrivilegesJSON(privileges));
}

web::Task<> FetchTablePrivileges(web::Context& ctx) {
  const std::string table_name = ctx.Param("tableName");  // passed on as routed, still escaped
  // The database comes from the request context here, not from the route parameters as in
  // FetchSessionPrivileges.
  const models::DBSessionInfo* entry = LiveSession(ctx, models::RequestContext(ctx).DBName);
  if (entry == nullptr) co_return;
  util::DBObjects objects;
  try {
    objects = co_await util::GetTablePrivileges(entry->SessionID, table_name);
  } catch (const std::exception& e) {
    const std::string text = "Could not fetch privileges for table '" + table_name + "'";
    util::log::Error(text + e.what());
    co_return ctx.String(404, text);
  }
  AnswerJSON(ctx, 200, util::DBObjectsJSON(objects));
}

}  // namespace handlers
