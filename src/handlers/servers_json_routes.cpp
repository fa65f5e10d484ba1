/*
 * Serves the servers list and manages the cookie session whose values are merged into it. Storing
 * takes the values from the request's form, and clearing deletes the cookie.
 */
#include "common/log.h"
#include "handlers/servers_json.h"
#include "request/cookies.h"

namespace handlers {

web::Task<> ServersJSON(web::Context& ctx) {
  std::string list;
  try {
    list = GetServersJSON(ctx);
  } catch (const std::exception& e) {
    util::log::Error(std::string("Error processing servers.json: ") + e.what());
    // Rethrown after logging, so the answer to the failure is left to the caller.
    throw;
  }
  ctx.Res().headers.Set("Cache-Control", "no-cache, no-store, must-revalidate");
  ctx.JSON(200, list);
  co_return;
}

web::Task<> SetServersJSON(web::Context& ctx) {
  util::StoreServersJSONValues(ctx, [&ctx](const std::string& name) { return ctx.Req().FormValue(name).value_or(""); });
  ctx.NoContent(200);
  co_return;
}

web::Task<> ClearServersJSON(web::Context& ctx) {
  util::DeleteHTTPOnlyCookie(ctx, util::kServersJSONCookie);
  ctx.NoContent(200);
  co_return;
}

}  // namespace handlers
