/*
 * Binds a server-file request, checks its columns and leaves the statements and the answer to
 * CreateFileBackedTable.
 */
#include "handlers/connected_table_answers.h"
#include "handlers/connected_table_handlers.h"
#include "request/cookies.h"

namespace handlers {

web::Task<> CreateServerFileFSITableHandler(web::Context& ctx) {
  const std::string session = util::GetSessionIDFromCtx(ctx);  // answers 500 itself when there is none
  models::ServerFileConfig config;
  // A false result means the 400 is already written.
  if (!BindBody(ctx, config) || !CheckRowDescriptor(ctx, config.RowDescriptor)) co_return;
  co_await CreateFileBackedTable(ctx, session, config);
}

}  // namespace handlers
