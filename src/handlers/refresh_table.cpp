#include "handlers/connected_table_answers.h"
#include "handlers/connected_table_handlers.h"
#include "handlers/json_answer.h"
#include "request/cookies.h"
#include "services/connected_tables.h"

namespace handlers {

web::Task<> RefreshTableHandler(web::Context& ctx) {
  const std::string table_name = ctx.Param("tableName");       // as routed, still escaped
  const std::string session = util::GetSessionIDFromCtx(ctx);  // answers 500 itself when there is none
  std::optional<velmar::TTableDetails> details;
  try {
    details = co_await util::RefreshForeignTable(session, table_name);
  } catch (const std::exception& e) {
    co_return AnswerFailure(ctx, "Could not refresh foreign table: ", e.what());
  }
  // A reply without details is passed on as null, as the service's JSON form writes an absent record.
  AnswerJSON(ctx, 202, details ? details->ToJson() : nlohmann::ordered_json(nullptr));
}

}  // namespace handlers
