#include "handlers/json_answer.h"

namespace handlers {

void AnswerJSON(web::Context& ctx, int status, const nlohmann::ordered_json& value) {
  const std::string text = value.dump(ctx.Req().HasQueryParam("pretty") ? 2 : -1);
  // Outside strings JSON has none of these characters, so every one of them stands inside a string.
  std::string body;
  body.reserve(text.size() + 1);
  for (char c : text) {
    switch (c) {
      case '<': body += "\\u003c"; break;
      case '>': body += "\\u003e"; break;
      case '&': body += "\\u0026"; break;
      default: body += c;
    }
  }
  body += '\n';
  ctx.JSON(status, body);
}

}  // namespace handlers
