/*
 * Runs the create sequence that connected-table endpoints share. CreateFileBackedTable fills a
 * CreateSteps with calls for a file-backed record and hands it to CreateConnectedTable, which
 * awaits server, user mapping and table in turn, so a statement is sent only after the one before
 * it succeeded. A failed step writes its own 400 and ends the run, which keeps the 201 for the
 * case where all went through.
 */
#include "handlers/connected_table_answers.h"

#include "models/connected_table_text.h"
#include "services/fsi_operations.h"

namespace handlers {

void AnswerFailure(web::Context& ctx, std::string_view prefix, std::string_view error) {
  const std::string text = std::string(prefix) + std::string(error);
  util::log::Error(text);
  ctx.String(400, text);
}

// An absent descriptor and one with no columns both pass. The first bad column ends the check;
// index 1 is reported as column 2.
bool CheckRowDescriptor(web::Context& ctx, const std::optional<velmar::TRowDescriptor>& row_descriptor) {
  if (!row_descriptor) return true;
  for (size_t i = 0; i < row_descriptor->size(); ++i) {
    if (!(*row_descriptor)[i].col_type) {
      util::log::Error("Bad request body" + std::string("column ") + std::to_string(i + 1) +
                       " of rowDescriptor has no col_type");
      ctx.NoContent(400);
      return false;
    }
  }
  return true;
}

web::Task<> CreateConnectedTable(web::Context& ctx, CreateSteps steps) {
  try {
    models::CheckName("table name", steps.table_name);  // "" would still give the plain name "_server"
    co_await steps.server();
  } catch (const std::exception& e) {
    co_return AnswerFailure(ctx, "Could not create FSI server: ", e.what());
  }
  // An empty std::function tests false here; calling it would throw std::bad_function_call.
  if (steps.user_mapping) {
    try {
      co_await steps.user_mapping();
    } catch (const std::exception& e) {
      const std::string prefix = "Could not create FSI user mapping: ";
      util::log::Error(prefix + models::MaskSecrets(e.what(), steps.secrets));
      co_return ctx.String(400, prefix + e.what());
    }
  }
  try {
    co_await steps.table();
  } catch (const std::exception& e) {
    co_return AnswerFailure(ctx, "Could not create foreign table: ", e.what());
  }
  ctx.NoContent(201);
}

web::Task<> CreateFileBackedTable(web::Context& ctx, velmar::TSessionId session, const models::FSIConfig& config) {
  const std::string server_name = models::ServerNameOf(config.GetTableName());
  CreateSteps steps;
  steps.table_name = config.GetTableName();
  // The lambdas hold references to this coroutine's locals and parameters, which stay valid
  // because the co_await below keeps the frame alive until the last step ends.
  steps.server = [&] {
    return models::CreateS3FSIServer(session, server_name, config.GetCopyParams().source_type, config.GetBucket(),
                                     config.GetAwsRegion());
  };
  if (config.WantsUserMapping()) {
    steps.user_mapping = [&] { return models::CreateS3FSIUserMapping(session, config, server_name); };
  }
  steps.table = [&] { return models::CreateForeignTable(session, config, server_name); };
  steps.secrets = {config.GetAccessID(), config.GetSecretKey()};
  co_await CreateConnectedTable(ctx, std::move(steps));
}

}  // namespace handlers
