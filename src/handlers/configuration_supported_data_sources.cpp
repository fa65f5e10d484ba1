#include <stdexcept>

#include "common/log.h"
#include "handlers/connected_table_handlers.h"
#include "handlers/json_answer.h"
#include "request/cookies.h"
#include "services/thrift_client.h"

namespace handlers {
namespace {

using Json = nlohmann::ordered_json;

// The text values of column `i`; throws (answered 500) when the column or its data is missing or holds fewer
// than `count` values.
const std::vector<std::string>& TextColumn(const std::vector<velmar::TColumn>& columns, size_t i, size_t count) {
  static const std::vector<std::string> kNone;
  if (i >= columns.size() || !columns[i].data) {
    throw std::runtime_error("supported data sources: column " + std::to_string(i + 1) + " is missing");
  }
  const std::vector<std::string>& values = columns[i].data->str_col ? *columns[i].data->str_col : kNone;
  if (values.size() < count) {
    throw std::runtime_error("supported data sources: column " + std::to_string(i + 1) + " is short");
  }
  return values;
}

// One SupportedDataSourcesRow: keys of empty texts are left out.
Json SourceRow(const std::string& category, const std::string& type, const std::string& sub_type) {
  Json row = Json::object();
  if (!category.empty()) row["sourceCategory"] = category;
  if (!type.empty()) row["sourceType"] = type;
  if (!sub_type.empty()) row["sourceSubType"] = sub_type;
  return row;
}

}  // namespace

web::Task<> ConfigurationSupportedDataSourcesHandler(web::Context& ctx) {
  const std::string session = util::GetSessionIDFromCtx(ctx);  // answers 500 itself when there is none
  std::optional<velmar::TQueryResult> result;
  try {
    result = co_await services::SQLExecute(session, "SHOW SUPPORTED DATA SOURCES");
  } catch (const std::exception& e) {
    util::log::Error(std::string("failed to retrieve supported data sources") + e.what());
    co_return ctx.NoContent(502);
  }
  // Explicit checks where the result lacks what the answer is read from: 500 through the error handler.
  if (!result || !result->row_set) throw std::runtime_error("supported data sources: the result has no row set");
  const std::optional<std::vector<velmar::TColumn>>& columns = result->row_set->columns;
  Json answer(nullptr);  // no rows, or no columns: null
  if (columns && !columns->empty()) {
    const std::vector<std::string>& categories = TextColumn(*columns, 0, 0);
    if (!categories.empty()) {
      const std::vector<std::string>& types = TextColumn(*columns, 1, categories.size());
      const std::vector<std::string>& sub_types = TextColumn(*columns, 2, categories.size());
      answer = Json::array();
      for (size_t i = 0; i < categories.size(); ++i) answer.push_back(SourceRow(categories[i], types[i], sub_types[i]));
    }
  }
  AnswerJSON(ctx, 200, answer);
}

}  // namespace handlers
