#include "services/detect_column_types.h"
#include "handlers/connected_table_answers.h"
#include "handlers/connected_table_handlers.h"
#include "handlers/json_answer.h"
#include "request/cookies.h"

namespace handlers {

web::Task<> DetectColumnTypesHandler(web::Context& ctx) {
  const std::string session = util::GetSessionIDFromCtx(ctx);  // answers 500 itself when there is none
  models::DetectColumnTypesConfig config;
  if (!BindBody(ctx, config)) co_return;
  nlohmann::ordered_json answer;
  try {
    answer = co_await util::DetectColumnTypes(session, config);
  } catch (const std::exception& e) {
    // The failure's text stays in the log, without the request's password.
    const std::vector<std::string> secrets = {config.DBPassword,
                                              models::GetOdbcCredentialString(config.DBUserName, config.DBPassword)};
    util::log::Error("could not detect column types => " + models::MaskSecrets(e.what(), secrets));
    co_return ctx.NoContent(502);
  }
  AnswerJSON(ctx, 200, answer);
}

}  // namespace handlers
