#pragma once
// What a database session may do, asked of the database server: its dashboard and table privileges, whether
// it may use the SQL editor, and the privileges on one table.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "models/db_session_info.h"
#include "velmar_types.h"
#include "web/asio_common.h"

namespace util {

using DBObjects = std::optional<std::vector<velmar::TDBObject>>;  // none when the reply carries no list

struct Privileges {
  DBObjects Dashboard;
  bool ViewSQLEditor = false;
  DBObjects DataSource;
};

// {"dashboard", "viewSQLEditor", "dataSource"}, each record in its JSON form (a missing list as null).
nlohmann::ordered_json PrivilegesJSON(const Privileges& privileges);
nlohmann::ordered_json DBObjectsJSON(const DBObjects& objects);

// Three calls on one fresh client, in order: dashboard privileges, the SQL editor permission on the entry's
// database, table privileges. The first failure is logged and thrown; nothing of the others is kept.
web::Task<Privileges> GetDBPrivileges(models::DBSessionInfo entry);

// The privileges on `table_name`, passed on exactly as given.
web::Task<DBObjects> GetTablePrivileges(std::string session, std::string table_name);

}  // namespace util
