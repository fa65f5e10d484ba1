/*
 * Creates database service clients, gives the timed ones a deadline and a cancel function, and
 * runs SQL statements on them.
 */
#include "services/thrift_client.h"

#include <exception>

#include "common/log.h"
#include "common/uuid.h"
#include "config/settings.h"

namespace services {

db_thrift_client::VelmarClient CreateThriftClient() {
  try {
    return db_thrift_client::New();
  } catch (const std::exception& e) {
    util::log::Error(std::string("Could not create thrift client") + e.what());
    throw;
  }
}

TimedClient CreateThriftClientWithTimeout() {
  db_thrift_client::CallContext ctx;
  // The deadline is a fixed moment set before the client is made, and the context's calls share
  // it: if creation takes 3 of 10 seconds, 7 remain for all of them.
  ctx.deadline = std::chrono::steady_clock::now() +
                 std::chrono::duration_cast<std::chrono::steady_clock::duration>(config::Get().Timeout);
  auto client = CreateThriftClient();
  return TimedClient{std::move(client), ctx, [ctx] { ctx.Cancel(); }};
}

web::Task<std::optional<velmar::TQueryResult>> SQLExecute(velmar::TSessionId session, std::string query) {
  TimedClient timed = CreateThriftClientWithTimeout();
  // Declared after `timed`, so it is destroyed first, while the cancel function it refers to still
  // exists. It also covers a failing nonce.
  ReleaseOnExit release{timed.cancel};
  std::string nonce;
  try {
    nonce = util::NewUUIDv4();
  } catch (const std::exception& e) {
    util::log::Error(std::string("Could not create nonce for SQLExecute query") + e.what());
    throw;
  }
  co_return co_await timed.client.sql_execute(timed.ctx, std::move(session), std::move(query), true, std::move(nonce),
                                              -1, -1);
}

}  // namespace services
