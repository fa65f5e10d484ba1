#pragma once
// The roles a login holds, asked of the database server.
#include <optional>
#include <string>
#include <vector>

#include "models/db_session_info.h"
#include "web/asio_common.h"

namespace services {

// The effective roles of `name` (the entry's own user when empty), over a fresh client with the `Timeout`
// deadline and the entry's session; none when the reply carries no list. Throws the client's or the call's error.
web::Task<std::optional<std::vector<std::string>>> GetDBRoles(models::DBSessionInfo entry, std::string name);

}  // namespace services
