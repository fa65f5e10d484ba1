#pragma once
// The connected-table routes of the guarded "/tables" group and the supported data
// sources of the "/configuration" group.
#include "web/context.h"

namespace handlers {

web::Task<> DetectColumnTypesHandler(web::Context& ctx);                  // POST /tables/detect-column-types
web::Task<> CreateOdbcFSITableHandler(web::Context& ctx);                 // POST /tables/create/connect/odbc
web::Task<> CreateS3FSITableHandler(web::Context& ctx);                   // POST /tables/create/connect/s3
web::Task<> CreateServerFileFSITableHandler(web::Context& ctx);           // POST /tables/create/connect/server-file
web::Task<> RenameForeignTableHandler(web::Context& ctx);                 // PATCH .../:tableName/rename/:newTableName
web::Task<> RenameForeignTableColumnsHandler(web::Context& ctx);          // PATCH .../:tableName/rename-columns
web::Task<> UpdateForeignTableRefreshScheduleHandler(web::Context& ctx);  // PATCH .../:tableName/refresh-schedule
web::Task<> RefreshTableHandler(web::Context& ctx);                       // GET .../:tableName/refresh
web::Task<> DropForeignTableHandler(web::Context& ctx);                   // DELETE /tables/connected/:tableName
web::Task<> ConfigurationSupportedDataSourcesHandler(web::Context& ctx);  // GET /configuration/supported-data-sources

}  // namespace handlers
