#pragma once
// The statements that create and drop connected tables, each sent with `SQLExecute` for
// the given session after its names have passed the plain-identifier test. With `Verbose` on, each statement
// is logged at info level just before it is sent, credentials masked. Failures arrive as exceptions: a refused
// name as std::invalid_argument, a failed call as what the service client throws (a database exception's
// text is "TDBException({ErrorMsg:...})").
#include <string>

#include "models/fsi_config.h"
#include "web/asio_common.h"

namespace models {

// CREATE SERVER for S3 or local files: PARQUET_FILE wrapper for parquet sources, else DELIMITED_FILE.
web::Task<> CreateS3FSIServer(velmar::TSessionId session, std::string server_name, velmar::TSourceType source_type,
                              std::string bucket, AWSRegion region);
// CREATE USER MAPPING with the record's S3 keys (the create endpoint decides whether one is made).
web::Task<> CreateS3FSIUserMapping(velmar::TSessionId session, const FSIConfig& config, std::string server_name);
// CREATE FOREIGN TABLE of a file-backed record. When a name is refused or the statement fails, the server that
// this request created is dropped again (DROP SERVER IF EXISTS, outcome not reported) and the failure is
// rethrown. The table is never dropped: a failed CREATE has made none, and one that existed before is not ours.
web::Task<> CreateForeignTable(velmar::TSessionId session, const FSIConfig& config, std::string server_name);

web::Task<> CreateOdbcFSIServer(velmar::TSessionId session, std::string server_name, const OdbcFSIConfig& config);
web::Task<> CreateOdbcFSIUserMapping(velmar::TSessionId session, const OdbcFSIConfig& config, std::string server_name);
// CREATE FOREIGN TABLE of an ODBC record, with the same rollback as CreateForeignTable.
web::Task<> CreateOdbcForeignTable(velmar::TSessionId session, const OdbcFSIConfig& config, std::string server_name);

web::Task<> DropServer(velmar::TSessionId session, std::string server_name);
web::Task<> DropForeignTable(velmar::TSessionId session, std::string table_name);

// Runs one connected-table statement: logs "<log_prefix><logged>" at info level when `Verbose` is on, then
// sends `query` (the logged text is `query` itself unless a masked form is given).
web::Task<> RunStatement(velmar::TSessionId session, std::string log_prefix, std::string query,
                         std::string logged = {});

}  // namespace models
