/*
 * Passes a new refresh schedule for one connected table to the service call and answers 202
 * without a body once that returns. A body that BindBody rejects ends the request before the
 * service is called, and an exception from the service becomes an AnswerFailure reply.
 */
#include "handlers/connected_table_answers.h"
#include "handlers/connected_table_handlers.h"
#include "request/cookies.h"
#include "services/connected_tables.h"

namespace handlers {

web::Task<> UpdateForeignTableRefreshScheduleHandler(web::Context& ctx) {
  const std::string table_name = ctx.Param("tableName");       // as routed, still escaped
  const std::string session = util::GetSessionIDFromCtx(ctx);  // answers 500 itself when there is none
  velmar::TTableRefreshInfo refresh_info;
  if (!BindBody(ctx, refresh_info, "Bad request body: ")) co_return;
  try {
    co_await util::UpdateForeignTableRefreshSchedule(session, table_name, refresh_info);
  } catch (const std::exception& e) {
    co_return AnswerFailure(ctx, "Could not update foreign table refresh schedule: ", e.what());
  }
  ctx.NoContent(202);
}

}  // namespace handlers
