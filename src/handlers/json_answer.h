#pragma once
// JSON answers of the web API: "application/json; charset=UTF-8", the JSON text followed by one line feed,
// with <, > and & (and U+2028, U+2029) written as \u003c, \u003e, \u0026 (\u2028, \u2029), indented by two
// blanks when the query has "pretty".
#include <nlohmann/json.hpp>

#include "web/context.h"

namespace handlers {

void AnswerJSON(web::Context& ctx, int status, const nlohmann::ordered_json& value);

}  // namespace handlers
