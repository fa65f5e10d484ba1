// The connected-table handlers take the request's session before they read the body: a request without a
// session for its database is answered 500 with no body, also when its body is malformed. (Behind the route
// guard every request holds a session, so this order is checked here, without the guard.)
#include <gtest/gtest.h>

#include "handlers/connected_table_handlers.h"
#include "middlewares/extend_context.h"
#include "test_context.h"

namespace {

struct Exchange {
  web::Request request;
  web::Response response;
  test_support::NoStreamContext ctx{request, response};

  explicit Exchange(std::string body) {
    request.method = "POST";
    request.body = std::move(body);
    request.headers.Add("Content-Type", "application/json");
    ctx.Set(middlewares::NewSorvaneReqContext(ctx));
    ctx.Params()["tableName"] = "t";
    ctx.Params()["newTableName"] = "u";
  }
};

TEST(ConnectedTableHandlers, NoSessionIs500BeforeTheBody) {
  const web::Handler handlers[] = {
      handlers::DetectColumnTypesHandler,
      handlers::CreateOdbcFSITableHandler,
      handlers::CreateS3FSITableHandler,
      handlers::CreateServerFileFSITableHandler,
      handlers::RenameForeignTableHandler,
      handlers::RenameForeignTableColumnsHandler,
      handlers::UpdateForeignTableRefreshScheduleHandler,
      handlers::RefreshTableHandler,
      handlers::DropForeignTableHandler,
      handlers::ConfigurationSupportedDataSourcesHandler,
  };
  int i = 0;
  for (const web::Handler& handler : handlers) {
    for (const char* body : {"{not json", "", "{}"}) {
      Exchange exchange(body);
      web::asio::io_context io;
      std::exception_ptr failure;
      web::asio::co_spawn(io, handler(exchange.ctx), [&](std::exception_ptr e) { failure = e; });
      io.run();
      EXPECT_TRUE(failure) << "handler " << i;
      EXPECT_EQ(exchange.response.status, 500) << "handler " << i << " body " << body;
      EXPECT_TRUE(exchange.response.committed) << "handler " << i;
      EXPECT_TRUE(exchange.response.body.empty()) << "handler " << i;
    }
    ++i;
  }
}

}  // namespace
