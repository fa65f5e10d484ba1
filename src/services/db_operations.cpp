/*
 * Wraps single calls to the database server as coroutines. Each one hands a lambda to
 * WithTimedClient, which supplies the client and call context, and passes on the reply, if any.
 */
#include "services/db_operations.h"

#include "services/thrift_client.h"

namespace util {

web::Task<std::string> GetVelmarDBVersion() {
  co_return co_await services::WithTimedClient([](auto& client, auto& ctx) { return client.get_version(ctx); });
}

web::Task<> SendInterrupt(std::string query_session, std::string interrupt_session) {
  // Capturing by reference works because the parameters live in this coroutine's frame, which
  // lasts until the awaited call has ended.
  co_await services::WithTimedClient([&](auto& client, auto& ctx) {
    return client.interrupt(ctx, std::move(query_session), std::move(interrupt_session));
  });
}

web::Task<> ValidateSQL(velmar::TSessionId session, std::string query) {
  co_await services::WithTimedClient(
      [&](auto& client, auto& ctx) { return client.sql_validate(ctx, std::move(session), std::move(query)); });
}

web::Task<std::optional<velmar::TDashboard>> GetDashboard(velmar::TSessionId session, int32_t dashboard_id) {
  co_return co_await services::WithTimedClient(
      [&](auto& client, auto& ctx) { return client.get_dashboard(ctx, std::move(session), dashboard_id); });
}

}  // namespace util
