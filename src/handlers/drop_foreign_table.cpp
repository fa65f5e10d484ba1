/*
 * Drops a connected table in two awaited statements, the foreign table first and then the server
 * whose name ServerNameOf derives from the table's name. The server goes last because the table
 * depends on it.
 */
#include "handlers/connected_table_answers.h"
#include "handlers/connected_table_handlers.h"
#include "request/cookies.h"
#include "services/fsi_operations.h"

namespace handlers {

web::Task<> DropForeignTableHandler(web::Context& ctx) {
  const std::string table_name = ctx.Param("tableName");       // as routed, still escaped
  const std::string session = util::GetSessionIDFromCtx(ctx);  // answers 500 itself when there is none
  const std::string server_name = models::ServerNameOf(table_name);
  try {
    co_await models::DropForeignTable(session, table_name);
  } catch (const std::exception& e) {
    // Returning here leaves the server in place for the table that still uses it.
    co_return AnswerFailure(ctx, "Could not drop foreign table: ", e.what());
  }
  try {
    co_await models::DropServer(session, server_name);
  } catch (const std::exception& e) {
    co_return AnswerFailure(ctx, "Could not drop FSI server: ", e.what());
  }
  ctx.NoContent(200);
}

}  // namespace handlers
