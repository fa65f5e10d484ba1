/*
 * Runs the SQL that renames, reschedules and refreshes connected tables, and reads a table's
 * details back. The operations that send SQL follow one path: check the names, let the models
 * functions build the text, then execute it under the caller's session. They differ in what a
 * failure does: RenameForeignTable undoes its first step, RenameForeignTableColumns collects
 * errors and goes on, and the others let the exception out.
 */
#include "services/connected_tables.h"

#include <exception>

#include "common/log.h"
#include "config/settings.h"
#include "models/connected_table_text.h"
#include "services/fsi_operations.h"
#include "services/thrift_client.h"

namespace util {

web::Task<> RenameForeignTable(velmar::TSessionId session, std::string table_name, std::string new_table_name) {
  models::CheckName("table name", table_name);
  models::CheckName("new table name", new_table_name);
  const std::string server_name = models::ServerNameOf(table_name);
  const std::string new_server_name = models::ServerNameOf(new_table_name);
  // Both statements are built before either is sent, so an exception while building leaves the
  // database unchanged.
  const std::string server_rename = models::BuildRenameServerQuery(server_name, new_server_name);
  const std::string table_rename = models::BuildRenameForeignTableQuery(table_name, new_table_name);
  if (config::Get().Verbose) {
    log::Info("Rename SERVER rename query: " + server_rename);
    log::Info("Rename FOREIGN TABLE rename query: " + table_rename);
  }

  try {
    co_await services::SQLExecute(session, server_rename);
  } catch (const std::exception& e) {
    log::Error(std::string("Could not rename server: ") + e.what());
    // The table has not been touched yet, so there is nothing to rename back.
    throw;
  }

  std::exception_ptr failure;
  try {
    co_await services::SQLExecute(session, table_rename);
  } catch (const std::exception& e) {
    log::Error(std::string("Could not rename table: ") + e.what());
    // A coroutine cannot co_await inside a catch handler, so the exception is kept and the server
    // is renamed back after the block.
    failure = std::current_exception();
  }
  if (!failure) co_return;
  try {
    // The same query with its arguments swapped, from the new server name back to the old one.
    co_await services::SQLExecute(session, models::BuildRenameServerQuery(new_server_name, server_name));
  } catch (const std::exception& e) {
    // Only logged: the caller gets the table's error below, and the server may be left under its
    // new name.
    log::Error(std::string("Could not revert server rename: ") + e.what());
  }
  std::rethrow_exception(failure);
}

web::Task<std::vector<models::QueryError>> RenameForeignTableColumns(velmar::TSessionId session, std::string table_name,
                                                                     std::vector<models::ColumnRenameMap> columns) {
  models::CheckName("table name", table_name);
  // A pass of its own before any statement runs: a refused name in the third entry stops the batch
  // with the first two columns not yet renamed.
  for (const models::ColumnRenameMap& column : columns) {
    models::CheckName("column name", column.ColumnName);
    models::CheckName("new column name", column.NewColumnName);
  }
  std::vector<models::QueryError> failures;
  for (const models::ColumnRenameMap& column : columns) {
    std::string query = models::BuildRenameColumnQuery(table_name, column.ColumnName, column.NewColumnName);
    try {
      co_await models::RunStatement(session, "Rename FOREIGN TABLE query: ", query);
    } catch (const std::exception& e) {
      // The failed statement goes with its error text, so the caller can tell which rename it was.
      // An empty result means that every rename went through.
      failures.push_back({e.what(), query});
    }
  }
  co_return failures;
}

web::Task<> UpdateForeignTableRefreshSchedule(velmar::TSessionId session, std::string table_name,
                                              velmar::TTableRefreshInfo refresh_info) {
  models::CheckName("table name", table_name);
  co_await models::RunStatement(std::move(session), "Update refresh schedule query: ",
                                models::BuildUpdateForeignTableRefreshScheduleQuery(table_name, refresh_info));
}

web::Task<std::optional<velmar::TTableDetails>> RefreshForeignTable(velmar::TSessionId session,
                                                                    std::string table_name) {
  models::CheckName("table name", table_name);
  // The session is passed as a copy here because GetTableDetails still needs it; a failed refresh
  // throws, and the details are not fetched.
  co_await models::RunStatement(session, "Refresh table query: ", models::BuildRefreshForeignTableQuery(table_name));
  co_return co_await GetTableDetails(std::move(session), std::move(table_name));
}

web::Task<std::optional<velmar::TTableDetails>> GetTableDetails(velmar::TSessionId session, std::string table_name) {
  co_return co_await services::WithTimedClient([&](auto& client, auto& ctx) {
    return client.get_table_details(ctx, std::move(session), std::move(table_name));
  });
}

}  // namespace util
