#pragma once
// The databases that a login may use, as the database list route answers them.
#include <string>
#include <vector>

#include "velmar_types.h"

namespace models {

struct DBInfo {
  std::string DBName;  // JSON "dbName"
};
using DBAccessList = std::vector<DBInfo>;

DBAccessList CreateDBAccessList(const std::vector<velmar::TDBInfo>& databases);

// An array of {"dbName": ...}; an empty list is written as null.
std::string DBAccessListJSON(const DBAccessList& list);

}  // namespace models
