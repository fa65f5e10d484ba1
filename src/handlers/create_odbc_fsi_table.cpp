/*
 * Binds an ODBC table request and packs its three statements into a CreateSteps, which
 * CreateConnectedTable then runs and answers.
 */
#include "handlers/connected_table_answers.h"
#include "handlers/connected_table_handlers.h"
#include "request/cookies.h"
#include "services/fsi_operations.h"

namespace handlers {

web::Task<> CreateOdbcFSITableHandler(web::Context& ctx) {
  const std::string session = util::GetSessionIDFromCtx(ctx);  // answers 500 itself when there is none
  models::OdbcFSIConfig config;
  // Both helpers have already written the 400 when they return false, and the descriptor is looked
  // at only once the body has bound.
  if (!BindBody(ctx, config) || !CheckRowDescriptor(ctx, config.RowDescriptor)) co_return;
  const std::string server_name = models::ServerNameOf(config.TableName);
  CreateSteps steps;
  steps.table_name = config.TableName;
  // Captured by reference: session, config and server_name must outlive the steps, so the final
  // call has to be awaited here.
  steps.server = [&] { return models::CreateOdbcFSIServer(session, server_name, config); };
  steps.user_mapping = [&] { return models::CreateOdbcFSIUserMapping(session, config, server_name); };
  steps.table = [&] { return models::CreateOdbcForeignTable(session, config, server_name); };
  steps.secrets = {config.Password, config.GetCredentialString()};
  co_await CreateConnectedTable(ctx, std::move(steps));
}

}  // namespace handlers
