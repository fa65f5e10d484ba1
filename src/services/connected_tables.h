#pragma once
// The connected-table operations of the rename, column-rename, refresh-schedule and refresh endpoints.
// Each tests the names its statements hold before it sends anything (a refusal is thrown as
// std::invalid_argument) and runs one statement per service call; failures arrive as exceptions whose what()
// is the error's text.
#include <optional>
#include <string>
#include <vector>

#include "models/fsi_config.h"
#include "velmar_types.h"
#include "web/asio_common.h"

namespace util {

// Renames the table's server, then the table; a failed table rename renames the server back.
web::Task<> RenameForeignTable(velmar::TSessionId session, std::string table_name, std::string new_table_name);

// One statement per entry, in order; a failure is collected and the batch goes on. Gives the failures.
web::Task<std::vector<models::QueryError>> RenameForeignTableColumns(velmar::TSessionId session, std::string table_name,
                                                                     std::vector<models::ColumnRenameMap> columns);

web::Task<> UpdateForeignTableRefreshSchedule(velmar::TSessionId session, std::string table_name,
                                              velmar::TTableRefreshInfo refresh_info);

// REFRESH FOREIGN TABLES, then the table's details (none when the reply carries none).
web::Task<std::optional<velmar::TTableDetails>> RefreshForeignTable(velmar::TSessionId session, std::string table_name);

web::Task<std::optional<velmar::TTableDetails>> GetTableDetails(velmar::TSessionId session, std::string table_name);

}  // namespace util
