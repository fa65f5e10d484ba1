#pragma once
// Query-result exports: the COPY statement that has the database server write a query's result into the
// session's export folder, and running it.
#include <string>

#include "models/export_options.h"
#include "velmar_types.h"
#include "web/asio_common.h"

namespace util {

// COPY (<sql>) TO '<file name>' WITH (file_type='...',header='true',layer_name='...',file_compression='...'):
// the header option only for csv, the other two only when given. The values are SQL string literals (the
// export checks refuse single quotes in them; a quote would be doubled all the same).
std::string CopyStatement(const models::ExportOptions& options);

// Runs the statement for `session` with the nonce "export-" and the file name; throws what the call throws.
web::Task<> CopyTo(velmar::TSessionId session, models::ExportOptions options);

}  // namespace util
