/*
 * Creates and drops the parts of a connected table, for file-backed and for ODBC sources. Each
 * create or drop step tests its names, has a Build function make the SQL and passes it to
 * RunStatement, which logs and sends it. The foreign-table steps differ: a refused name is not
 * thrown at once but handed to CreateWithRollback, so the server made earlier is dropped in that
 * case too. They therefore come after the step that creates the server.
 */
#include "services/fsi_operations.h"

#include <exception>
#include <optional>
#include <stdexcept>

#include "common/log.h"
#include "config/settings.h"
#include "models/connected_table_text.h"
#include "services/thrift_client.h"

namespace models {
namespace {

// Sends CREATE FOREIGN TABLE after the name test; on any failure drops the server again and rethrows.
web::Task<> CreateWithRollback(velmar::TSessionId session, std::optional<std::string> refusal, std::string query,
                               std::string server_name) {
  // The failure is stored instead of being handled in the catch block, because C++ does not allow
  // co_await there and the rollback has to await DROP SERVER.
  std::exception_ptr failure;
  if (refusal) {
    failure = std::make_exception_ptr(std::invalid_argument(*refusal));
  } else {
    try {
      // `session` is copied into this call, not moved, because the rollback may need it again.
      co_await RunStatement(session, "CREATE FOREIGN TABLE query: ", query);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (!failure) co_return;
  // DropServer tests the name itself, so a name that CheckName refuses throws here and no DROP is
  // sent.
  if (!server_name.empty()) {
    try {
      co_await DropServer(session, server_name);
    } catch (const std::exception&) {
      // Neither returned nor reported: the creation's failure is what the caller learns.
    }
  }
  // Rethrows the stored exception with its type intact, so a caller can still tell a refused name
  // from a failed call.
  std::rethrow_exception(failure);
}

}  // namespace

web::Task<> RunStatement(velmar::TSessionId session, std::string log_prefix, std::string query, std::string logged) {
  // Runs before `query` is moved away, and before the send, so a statement that fails has its log
  // line too.
  if (config::Get().Verbose) util::log::Info(log_prefix + (logged.empty() ? query : logged));
  co_await services::SQLExecute(std::move(session), std::move(query));
}

web::Task<> CreateS3FSIServer(velmar::TSessionId session, std::string server_name, velmar::TSourceType source_type,
                              std::string bucket, AWSRegion region) {
  CheckName("server name", server_name);
  co_await RunStatement(std::move(session),
                        "CREATE SERVER query: ", BuildCreateS3FSIServerQuery(server_name, source_type, bucket, region));
}

web::Task<> CreateS3FSIUserMapping(velmar::TSessionId session, const FSIConfig& config, std::string server_name) {
  CheckName("server name", server_name);
  // The same statement is built twice: the first text is sent, and the second, made with the extra
  // `true`, is the one for the log.
  co_await RunStatement(std::move(session), "CREATE USER MAPPING query: ",
                        BuildS3UserMappingQuery(server_name, config.GetAccessID(), config.GetSecretKey()),
                        BuildS3UserMappingQuery(server_name, config.GetAccessID(), config.GetSecretKey(), true));
}

web::Task<> CreateForeignTable(velmar::TSessionId session, const FSIConfig& config, std::string server_name) {
  std::optional<std::string> refusal =
      ForeignTableRefusal(config.GetTableName(), server_name, config.GetRowDescriptor());
  // On a refusal no SQL is built from the bad name; the empty text is never sent, as
  // CreateWithRollback looks at the refusal first.
  std::string query = refusal ? std::string() : config.BuildCreateForeignTableQuery(server_name);
  co_await CreateWithRollback(std::move(session), std::move(refusal), std::move(query), std::move(server_name));
}

web::Task<> CreateOdbcFSIServer(velmar::TSessionId session, std::string server_name, const OdbcFSIConfig& config) {
  CheckName("server name", server_name);
  co_await RunStatement(std::move(session),
                        "CREATE SERVER query: ", BuildCreateOdbcFSIServerQuery(server_name, config));
}

web::Task<> CreateOdbcFSIUserMapping(velmar::TSessionId session, const OdbcFSIConfig& config, std::string server_name) {
  CheckName("server name", server_name);
  co_await RunStatement(std::move(session),
                        "CREATE USER MAPPING query: ", BuildOdbcUserMappingQuery(server_name, config),
                        BuildOdbcUserMappingQuery(server_name, config, true));
}

// `config` is held by reference and must outlive the await, as in the other steps that take one.
web::Task<> CreateOdbcForeignTable(velmar::TSessionId session, const OdbcFSIConfig& config, std::string server_name) {
  std::optional<std::string> refusal = ForeignTableRefusal(config.TableName, server_name, config.GetRowDescriptor());
  std::string query = refusal ? std::string() : BuildOdbcCreateForeignTableQuery(config, server_name);
  co_await CreateWithRollback(std::move(session), std::move(refusal), std::move(query), std::move(server_name));
}

// Also serves as the cleanup of CreateWithRollback, which swallows only exceptions derived from
// std::exception.
web::Task<> DropServer(velmar::TSessionId session, std::string server_name) {
  CheckName("server name", server_name);
  co_await RunStatement(std::move(session), "DROP SERVER query: ", BuildDropServerQuery(server_name));
}

web::Task<> DropForeignTable(velmar::TSessionId session, std::string table_name) {
  CheckName("table name", table_name);
  co_await RunStatement(std::move(session), "DROP FOREIGN TABLE query: ", BuildDropForeignTableQuery(table_name));
}

}  // namespace models
