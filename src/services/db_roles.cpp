/*
 * Makes one role query through WithTimedClient, after an empty name has been replaced by the user
 * name of the session's own entry.
 */
#include "services/db_roles.h"

#include "services/thrift_client.h"

namespace services {

web::Task<std::optional<std::vector<std::string>>> GetDBRoles(models::DBSessionInfo entry, std::string name) {
  if (name.empty()) name = entry.Username;
  co_return co_await WithTimedClient([&](auto& client, auto& ctx) {
    return client.get_all_effective_roles_for_user(ctx, entry.SessionID, std::move(name));
  });
}

}  // namespace services
