/*
 * Escapes the finished JSON text, where <, > and & can occur only inside strings.
 */
#include "handlers/json_answer.h"

#include "common/html_template.h"

namespace handlers {

void AnswerJSON(web::Context& ctx, int status, const nlohmann::ordered_json& value) {
  ctx.JSON(status, util::EscapeJSONForScript(value.dump(ctx.Req().HasQueryParam("pretty") ? 2 : -1)) + "\n");
}

}  // namespace handlers
