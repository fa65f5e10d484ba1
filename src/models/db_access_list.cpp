/*
 * Reduces the server's database records to their names and writes those as JSON, keeping the order
 * of the records.
 */
#include "models/db_access_list.h"

#include <nlohmann/json.hpp>

namespace models {

DBAccessList CreateDBAccessList(const std::vector<velmar::TDBInfo>& databases) {
  DBAccessList list;
  list.reserve(databases.size());
  for (const velmar::TDBInfo& db : databases) list.push_back(DBInfo{db.db_name});
  return list;
}

std::string DBAccessListJSON(const DBAccessList& list) {
  // Without this case, dump() would write an empty array as [].
  if (list.empty()) return "null";
  nlohmann::json array = nlohmann::json::array();
  for (const DBInfo& db : list) array.push_back({{"dbName", db.DBName}});
  return array.dump();
}

}  // namespace models
