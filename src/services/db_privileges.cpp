/*
 * Asks the database server what a session may do and turns the answers into JSON. GetDBPrivileges
 * puts three questions, each wrapped in Logged so that the log tells which one failed, and fills a
 * Privileges that PrivilegesJSON can render. GetTablePrivileges asks about one named table only
 * and logs nothing itself.
 */
#include "services/db_privileges.h"

#include "common/log.h"
#include "services/thrift_client.h"

namespace util {
namespace {

using velmar::TDBObjectType;

// Runs one step of the privilege query; its failure is logged with `what` before it leaves.
template <class Step>
auto Logged(const char* what, Step step) -> decltype(step()) {
  try {
    // Awaited inside the try block, so that a failure during the call is caught too, not just one
    // while starting it.
    co_return co_await step();
  } catch (const std::exception& e) {
    log::Error(what + std::string(e.what()));
    throw;
  }
}

// The union the SQL editor question carries: only the database member, only `view_sql_editor_` set.
velmar::TDBObjectPermissions SQLEditorPermission() {
  velmar::TDBObjectPermissions permissions;
  // emplace both creates the optional member and returns it, so the flag is set on a member that
  // is present.
  permissions.database_permissions_.emplace().view_sql_editor_ = true;
  return permissions;
}

}  // namespace

nlohmann::ordered_json DBObjectsJSON(const DBObjects& objects) {
  // An absent list becomes null, while a present but empty one is still converted as a list.
  if (!objects) return nullptr;
  return velmar::wire::List<velmar::wire::Struct<velmar::TDBObject>>::ToJson(*objects);
}

nlohmann::ordered_json PrivilegesJSON(const Privileges& privileges) {
  return {{"dashboard", DBObjectsJSON(privileges.Dashboard)},
          {"viewSQLEditor", privileges.ViewSQLEditor},
          {"dataSource", DBObjectsJSON(privileges.DataSource)}};
}

web::Task<Privileges> GetDBPrivileges(models::DBSessionInfo entry) {
  // The three questions run one after another on the same client. The first failure ends the whole
  // call, and answers already received are dropped with it.
  co_return co_await services::WithTimedClient([&](auto& client, auto& ctx) -> web::Task<Privileges> {
    Privileges privileges;
    privileges.Dashboard = co_await Logged("Could not fetch dashboard privileges: ", [&] {
      return client.get_db_object_privs(ctx, entry.SessionID, "", TDBObjectType::DashboardDBObjectType);
    });
    privileges.ViewSQLEditor = co_await Logged("Could not fetch SQL Editor privileges: ", [&] {
      return client.has_object_privilege(ctx, entry.SessionID, entry.Username, entry.DBName,
                                         TDBObjectType::DatabaseDBObjectType, SQLEditorPermission());
    });
    privileges.DataSource = co_await Logged("Could not fetch table privileges: ", [&] {
      return client.get_db_object_privs(ctx, entry.SessionID, "", TDBObjectType::TableDBObjectType);
    });
    co_return privileges;
  });
}

web::Task<DBObjects> GetTablePrivileges(std::string session, std::string table_name) {
  co_return co_await services::WithTimedClient([&](auto& client, auto& ctx) {
    return client.get_db_object_privs(ctx, std::move(session), std::move(table_name), TDBObjectType::TableDBObjectType);
  });
}

}  // namespace util
