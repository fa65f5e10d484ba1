/*
 * Reads and writes the front-end settings of the database that the request's session belongs to.
 * Both handlers resolve the session first, and its database name is the key into the settings
 * store. Writing also needs the login's roles and a permission check before the store is touched.
 * The helpers log failures and return nullopt, which leaves the status to the handlers.
 */
#include "handlers/configuration_db.h"

#include <algorithm>

#include "common/log.h"
#include "frontend/db_config_store.h"
#include "models/request_context.h"
#include "services/db_roles.h"
#include "services/db_sessions.h"

namespace handlers {
namespace {

constexpr const char* kDBConfigRole = "sorvane_db_config";

// The session information of the request's database (any one session when the request names none).
web::Task<std::optional<velmar::TSessionInfo>> RequestSessionInfo(web::Context& ctx) {
  models::SorvaneReqContext& request = models::RequestContext(ctx);
  try {
    co_return co_await util::GetDBSessionInfo(*request.Claims, request.DBName);
  } catch (const std::exception& e) {
    util::log::Error(e.what());
  }
  co_return std::nullopt;
}

// The roles of the login, asked with any one of its sessions.
web::Task<std::optional<std::vector<std::string>>> LoginRoles(web::Context& ctx) {
  const models::DBSessionInfo* entry = models::RequestContext(ctx).Claims->SessionsInfoMap.GetSingleSessionInfo();
  try {
    // Thrown inside the try so that a missing session is logged and ends in nullopt, like a failed
    // query.
    if (entry == nullptr) throw std::runtime_error("Could not retrieve implicit SessionInfo");
    auto roles = co_await services::GetDBRoles(*entry, "");
    // An absent role list counts as holding no roles: it leads to 401 for a login that is not a
    // superuser, while nullopt leads to 500.
    co_return std::move(roles).value_or(std::vector<std::string>{});
  } catch (const std::exception& e) {
    util::log::Error(e.what());
  }
  co_return std::nullopt;
}

}  // namespace

web::Task<> ConfigurationDBCreate(web::Context& ctx) {
  std::optional<velmar::TSessionInfo> info = co_await RequestSessionInfo(ctx);
  if (!info) co_return ctx.NoContent(500);
  std::optional<std::vector<std::string>> roles = co_await LoginRoles(ctx);
  if (!roles) co_return ctx.NoContent(500);
  bool may_store = info->is_super || std::find(roles->begin(), roles->end(), kDBConfigRole) != roles->end();
  if (!may_store) co_return ctx.NoContent(401);

  try {
    // The body is passed on unparsed. StoreDBConfig throws when it is not a JSON object or the
    // file cannot be written, and both cases answer 422.
    util::StoreDBConfig(info->database, ctx.Req().body);
  } catch (const std::exception& e) {
    util::log::Error(std::string("Unable to persist DB Configuration update") + e.what());
    co_return ctx.NoContent(422);
  }
  ctx.NoContent(201);
}

web::Task<> ConfigurationDBRead(web::Context& ctx) {
  std::optional<velmar::TSessionInfo> info = co_await RequestSessionInfo(ctx);
  if (!info) co_return ctx.JSON(500, "{}");
  std::optional<std::string> document = util::ReadDBConfig(info->database);
  if (!document) co_return ctx.JSON(400, "{}");
  ctx.JSON(200, *document);
}

}  // namespace handlers
