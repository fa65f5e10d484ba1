/*
 * Renames a foreign table through the connected-tables service, acting with the session of the
 * request. Success is answered 202 without a body, and an exception from the service becomes the
 * failure answer with its text appended.
 */
#include "handlers/connected_table_answers.h"
#include "handlers/connected_table_handlers.h"
#include "request/cookies.h"
#include "services/connected_tables.h"

namespace handlers {

web::Task<> RenameForeignTableHandler(web::Context& ctx) {
  const std::string table_name = ctx.Param("tableName");  // as routed, still escaped
  const std::string new_table_name = ctx.Param("newTableName");
  const std::string session = util::GetSessionIDFromCtx(ctx);  // answers 500 itself when there is none
  try {
    co_await util::RenameForeignTable(session, table_name, new_table_name);
  } catch (const std::exception& e) {
    co_return AnswerFailure(ctx, "Could not rename foreign table: ", e.what());
  }
  ctx.NoContent(202);
}

}  // namespace handlers
