/*
 * Renames columns of a foreign table from a list in the request body. The body is decoded
 * completely before the service is called, so a malformed entry means that no rename is sent.
 * Undecodable input is answered 400 without a body, while a refusal or reported failures are
 * answered 400 with text.
 */
#include "handlers/connected_table_answers.h"
#include "handlers/connected_table_handlers.h"
#include "request/cookies.h"
#include "services/connected_tables.h"

namespace handlers {
namespace {

// The body's first JSON value as a list of column renames (null: none; a null entry: an empty one).
std::optional<std::vector<models::ColumnRenameMap>> DecodeColumns(const std::string& body, std::string* error) {
  std::optional<nlohmann::json> value = util::DecodeFirstJSONValue(body, error);
  if (!value) return std::nullopt;
  std::vector<models::ColumnRenameMap> columns;
  // A body of null gives an empty list, not a missing one, so the handler still calls the service.
  if (value->is_null()) return columns;
  // A body of {} stops here with an error that ends in "not object".
  if (!value->is_array()) {
    *error = std::string("cannot read a list of column renames: expected an array, not ") + value->type_name();
    return std::nullopt;
  }
  try {
    for (const nlohmann::json& entry : *value) {
      models::ColumnRenameMap column;
      if (!entry.is_null()) column.FromJson(entry, 1);
      columns.push_back(std::move(column));
    }
  } catch (const std::exception& e) {
    *error = e.what();
    return std::nullopt;
  }
  return columns;
}

}  // namespace

web::Task<> RenameForeignTableColumnsHandler(web::Context& ctx) {
  const std::string table_name = ctx.Param("tableName");       // as routed, still escaped
  const std::string session = util::GetSessionIDFromCtx(ctx);  // answers 500 itself when there is none
  std::string error;
  std::optional<std::vector<models::ColumnRenameMap>> columns = DecodeColumns(ctx.Req().body, &error);
  if (!columns) {
    util::log::Error("Bad request body" + error);
    co_return ctx.NoContent(400);
  }

  const std::string log_prefix = "Could not rename foreign table column(s): ";
  const std::string answer_prefix = "Could not rename foreign table column(s):  ";
  std::vector<models::QueryError> failures;
  try {
    failures = co_await util::RenameForeignTableColumns(session, table_name, std::move(*columns));
  } catch (const std::exception& e) {  // a refused name: nothing was sent
    util::log::Error(log_prefix + e.what());
    co_return ctx.String(400, answer_prefix + e.what());
  }
  // Failures can also come back as a list without an exception; 202 is given only when that list
  // is empty.
  if (!failures.empty()) {
    const std::string list = models::QueryErrorsText(failures);
    util::log::Error(log_prefix + list);
    co_return ctx.String(400, answer_prefix + list);
  }
  ctx.NoContent(202);
}

}  // namespace handlers
