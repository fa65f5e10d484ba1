/*
 * Wraps two database server calls as coroutines; each gives WithTimedClient a lambda that makes
 * the call on the client and context it receives.
 */
#include "util/db_operations.h"

#include "services/thrift_client.h"

namespace util {

web::Task<std::string> GetVelmarDBVersion() {
  co_return co_await services::WithTimedClient([](auto& client, auto& ctx) { return client.get_version(ctx); });
}

web::Task<> SendInterrupt(std::string query_session, std::string interrupt_session) {
  co_await services::WithTimedClient([&](auto& client, auto& ctx) {
    return client.interrupt(ctx, std::move(query_session), std::move(interrupt_session));
  });
}

}  // namespace util
