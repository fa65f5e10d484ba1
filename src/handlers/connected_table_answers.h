#pragma once
// Steps that the connected-table handlers share: binding the body, answering a failure, creating a table.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/log.h"
#include "models/fsi_config.h"
#include "request/bind_json.h"
#include "web/context.h"

namespace handlers {

// Logs "<prefix><error>" at error level and answers 400 with the same plain text.
void AnswerFailure(web::Context& ctx, std::string_view prefix, std::string_view error);

// Binds the body into `record`; when it does not bind, logs `log_prefix` and the binder's error and answers
// 400 with no body. True when the body bound.
template <class Record>
bool BindBody(web::Context& ctx, Record& record, std::string_view log_prefix = "Bad request body") {
  std::optional<std::string> error = util::BindJSON(ctx.Req(), record);
  if (error) {
    util::log::Error(std::string(log_prefix) + *error);
    ctx.NoContent(400);
    return false;
  }
  return true;
}

// A column without its type description refused at binding, before any statement is built.
bool CheckRowDescriptor(web::Context& ctx, const std::optional<velmar::TRowDescriptor>& row_descriptor);

// The three statements of a create endpoint, each a call that sends one of them.
struct CreateSteps {
  std::string table_name;
  std::function<web::Task<>()> server;
  std::function<web::Task<>()> user_mapping;  // empty: this table gets none
  std::function<web::Task<>()> table;
  std::vector<std::string> secrets;  // masked in the logged text of a failed user mapping
};
// Runs the steps in order until one fails, answering 201, or 400 with the failed step's prefix and error.
web::Task<> CreateConnectedTable(web::Context& ctx, CreateSteps steps);

// Server, user mapping (when the record wants one) and table of a file-backed record.
web::Task<> CreateFileBackedTable(web::Context& ctx, velmar::TSessionId session, const models::FSIConfig& config);

}  // namespace handlers
