#pragma once
// How the server's functions obtain a database service client and run one SQL statement.
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "db_thrift_client/client.h"
#include "web/asio_common.h"

namespace services {

// A fresh client with the call context of its calls (deadline `Timeout` from now). Call `cancel` once the
// calls are done.
struct TimedClient {
  db_thrift_client::VelmarClient client;
  db_thrift_client::CallContext ctx;
  std::function<void()> cancel;
};

// `New`, logging a failure ("Could not create thrift client" and the error) before rethrowing it.
db_thrift_client::VelmarClient CreateThriftClient();
TimedClient CreateThriftClientWithTimeout();

// Releases a client's call context when it goes out of scope, whatever happens.
struct ReleaseOnExit {
  std::function<void()>& cancel;
  ~ReleaseOnExit() { cancel(); }
};

// Runs `call(client, ctx)` on a fresh client with the `Timeout` deadline and releases it afterwards.
template <class Call>
auto WithTimedClient(Call call)
    -> decltype(call(std::declval<db_thrift_client::VelmarClient&>(), std::declval<db_thrift_client::CallContext&>())) {
  TimedClient timed = CreateThriftClientWithTimeout();
  ReleaseOnExit release{timed.cancel};
  co_return co_await call(timed.client, timed.ctx);
}

// Runs `query` for `session`: column-wise, a fresh nonce, no row limits. Gives the result as the reply
// carries it (none when it carries neither value nor exception); throws what the call throws.
web::Task<std::optional<velmar::TQueryResult>> SQLExecute(velmar::TSessionId session, std::string query);

}  // namespace services
