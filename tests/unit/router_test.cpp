/*
 * Checks which route the router picks for a method and path, what it captures as parameters, and
 * when it reports a path as matched although no route takes the method. The fixture fills a router
 * with overlapping patterns before each test, and a table of cases runs lookups against it. The
 * two standalone tests build their own routers: one runs the chosen handler on an io_context to
 * tell two registrations apart, the other looks up a path that no pattern fits.
 */
#include "web/router.h"
#include "test_context.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// Stands in as the handler where a test compares patterns and parameters and never runs the match.
web::Task<> Nothing(web::Context&) { co_return; }

// The route table shapes that lookups have to decide between.
class RouterTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so routes added here never pile up
  // across tests.
  void SetUp() override {
    for (auto [method, pattern] : std::vector<std::pair<const char*, const char*>>{
             {"GET", "/*"},
             {"GET", "/"},
             {"POST", "/"},
             {"GET", "/index.html"},
             {"GET", "/docs/*"},
             {"GET", "/health"},
             {"POST", "/session/create"},
             {"GET", "/session/roles"},
             {"GET", "/session/roles/:role"},
             {"GET", "/session/privileges/:dbName"},
             {"GET", "/session/privileges/table/:tableName"},
             {"GET", "/configuration"},
             {"POST", "/configuration"},
             {"GET", "/configuration/*"},
             {"POST", "/configuration/*"},
             {"POST", "/configuration/db"},
             {"PATCH", "/tables/connected/:tableName/rename/:newTableName"},
             {"DELETE", "/tables/connected/:tableName"},
             {"GET", "/jupyter*"},
             {"GET", "/jupyter/hub/*"},
             {"GET", "/data-catalog/*"},
         })
      router_.Add(method, pattern, Nothing);
  }
  web::Router router_;
};

struct Case {
  const char* method;
  const char* path;
  const char* pattern;  // "" when no route is chosen
  bool path_matched;
  std::map<std::string, std::string> params;
};

TEST_F(RouterTest, ChoosesByTheMatchingRules) {
  const std::vector<Case> cases = {
      {"GET", "/", "/", true, {}},
      {"POST", "/", "/", true, {}},
      {"HEAD", "/", "", true, {}},  // no route takes HEAD there
      {"GET", "/health", "/health", true, {}},
      {"POST", "/health", "", true, {}},
      {"GET", "/healthz", "/*", true, {{"*", "healthz"}}},
      {"POST", "/anything", "", true, {}},
      {"GET", "/app/main.js", "/*", true, {{"*", "app/main.js"}}},
      {"GET", "/docs", "/*", true, {{"*", "docs"}}},  // the bare prefix is no docs route
      {"GET", "/docs/a/b.html", "/docs/*", true, {{"*", "a/b.html"}}},
      {"GET", "/docs/", "/docs/*", true, {{"*", ""}}},
      // A literal route for another method does not hide the "*" route of a shorter prefix.
      {"GET", "/session/create", "/*", true, {{"*", "session/create"}}},
      {"POST", "/session/create", "/session/create", true, {}},
      {"GET", "/session/roles", "/session/roles", true, {}},
      {"GET", "/session/roles/admin", "/session/roles/:role", true, {{"role", "admin"}}},
      {"GET", "/session/roles/", "/session/roles/:role", true, {{"role", ""}}},
      {"GET", "/session/roles/a/b", "/*", true, {{"*", "session/roles/a/b"}}},
      // Literal before parameter.
      {"GET", "/session/privileges/table/t1", "/session/privileges/table/:tableName", true, {{"tableName", "t1"}}},
      {"GET", "/session/privileges/table", "/session/privileges/:dbName", true, {{"dbName", "table"}}},
      {"GET", "/session/privileges/my%20db", "/session/privileges/:dbName", true, {{"dbName", "my%20db"}}},
      {"GET", "/configuration", "/configuration", true, {}},
      {"POST", "/configuration/other", "/configuration/*", true, {{"*", "other"}}},
      {"POST", "/configuration/db", "/configuration/db", true, {}},
      {"GET", "/configuration/db", "/configuration/*", true, {{"*", "db"}}},
      {"PUT", "/configuration/db", "", true, {}},
      {"PATCH",
       "/tables/connected/a/rename/b",
       "/tables/connected/:tableName/rename/:newTableName",
       true,
       {{"tableName", "a"}, {"newTableName", "b"}}},
      {"DELETE", "/tables/connected/a", "/tables/connected/:tableName", true, {{"tableName", "a"}}},
      {"DELETE", "/tables/connected/a/rename/b", "", true, {}},
      // "*" right after text: takes the bare prefix and any path that merely begins with it.
      {"GET", "/jupyter", "/jupyter*", true, {{"*", ""}}},
      {"GET", "/jupyterlab", "/jupyter*", true, {{"*", "lab"}}},
      {"GET", "/jupyter/hub/login", "/jupyter/hub/*", true, {{"*", "login"}}},
      {"GET", "/jupyter/user/x", "/jupyter*", true, {{"*", "/user/x"}}},
      {"GET", "/data-catalog-upload", "/*", true, {{"*", "data-catalog-upload"}}},
      {"POST", "/data-catalog-upload", "", true, {}},
  };
  for (const auto& c : cases) {
    // Every failure below is reported with the method and path, since all rows share the same
    // expectations.
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    auto match = router_.Find(c.method, c.path);
    // A null route is turned into an empty string, so one comparison covers both found and not
    // found.
    EXPECT_EQ(match.route ? match.route->pattern : "", c.pattern);
    EXPECT_EQ(match.path_matched, c.path_matched);
    // Copying into a map makes the comparison independent of the order in which the router lists
    // the parameters.
    std::map<std::string, std::string> params(match.params.begin(), match.params.end());
    EXPECT_EQ(params, c.params);
  }
}

TEST(Router, LaterRegistrationReplacesEarlier) {
  web::Router router;
  // Both handlers capture this by reference, so it must outlive the run of the io_context below.
  int served = 0;
  router.Add("GET", "/x", [&](web::Context&) -> web::Task<> {
    served = 1;
    co_return;
  });
  router.Add("GET", "/x", [&](web::Context&) -> web::Task<> {
    served = 2;
    co_return;
  });
  auto match = router.Find("GET", "/x");
  // ASSERT leaves the test here on null, before the handler is reached through the pointer.
  ASSERT_NE(match.route, nullptr);
  // Run the chosen handler far enough to see which one it is.
  web::asio::io_context io;
  web::Request request;
  web::Response response;
  test_support::NoStreamContext context(request, response);
  // The coroutine does not start until run() is called. With detached its outcome is discarded, so
  // the value of served is the evidence that it ran.
  web::asio::co_spawn(io, match.route->handler(context), web::asio::detached);
  io.run();
  EXPECT_EQ(served, 2);
}

// With no catch-all registered, a path that fits no pattern gives both a null route and
// path_matched false.
TEST(Router, NothingMatchesWithoutARoute) {
  web::Router router;
  router.Add("GET", "/a", Nothing);
  auto match = router.Find("GET", "/b");
  EXPECT_EQ(match.route, nullptr);
  EXPECT_FALSE(match.path_matched);
}

}  // namespace
