#pragma once
// JSON answers of the web API: "application/json; charset=UTF-8", the JSON text followed by one line feed,
// with <, > and & written as \u003c, \u003e and \u0026, indented by two blanks when the query has "pretty".
#include <nlohmann/json.hpp>

#include "web/context.h"

namespace handlers {

void AnswerJSON(web::Context& ctx, int status, const nlohmann::ordered_json& value);

}  // namespace handlers
