#include "services/db_roles.h"

#include "services/thrift_client.h"

namespace services {

web::Task<std::vector<std::string>> GetDBRoles(models::DBSessionInfo entry, std::string name) {
  TimedClient timed = CreateThriftClientWithTimeout();
  struct CancelOnExit {
    std::function<void()>& cancel;
    ~CancelOnExit() { cancel(); }
  } cancel_on_exit{timed.cancel};
  if (name.empty()) name = entry.Username;
  co_return co_await timed.client.get_all_effective_roles_for_user(timed.ctx, entry.SessionID, std::move(name));
}

}  // namespace services
