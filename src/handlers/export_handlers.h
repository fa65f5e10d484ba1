#pragma once
// Downloads made by the database server's data (both guarded).
#include "web/context.h"

namespace handlers {

// POST /export: has the database server write a query's result into the session's export folder and sends
// that file as an attachment, removing it from the folder once it is open.
web::Task<> Export(web::Context& ctx);

// POST /dashboards/export: the dashboards named by "ids" as a ZIP archive streamed to the browser.
web::Task<> DashboardsExport(web::Context& ctx);

}  // namespace handlers
