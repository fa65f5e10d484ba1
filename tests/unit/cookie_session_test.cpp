/*
 * Tests the encrypted session cookie at three levels: encoding and decoding with explicit keys,
 * storing and loading on a request, and the query-parameter middleware in front of a handler. The
 * last two levels take their keys from the global settings, which the fixture installs before each
 * test. An Exchange holds one request with its response; to play a browser, a test copies the
 * cookie from one Exchange's response into the next one's request.
 */
#include "request/cookie_session.h"
#include "test_context.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "handlers/servers_json.h"
#include "middlewares/query_param_auth.h"

namespace util {
namespace {

// Repeated characters make key sets that differ in one half only: Keys('x', 'b') changes the
// signing key and keeps the encryption key of Keys('h', 'b').
config::CookieStoreKeys Keys(char hash, char block) {
  return config::CookieStoreKeys{std::string(64, hash), std::string(32, block)};
}

// The password holds a quote, a semicolon, an equals sign, a space and a non-ASCII letter, which
// would upset a cookie or JSON if written raw. The empty database must come back as an empty
// value, not as a missing one.
const SessionValues kValues = {{"username", "ann"}, {"password", "p\"w;d=1 é"}, {"database", ""}};

TEST(CookieSession, RoundTripsAndNeverShowsTheValues) {
  auto keys = Keys('h', 'b');
  std::string cookie = EncodeCookieSession("servers-json", kValues, keys);
  EXPECT_EQ(DecodeCookieSession("servers-json", cookie, keys), kValues);
  EXPECT_EQ(cookie.find("ann"), std::string::npos);
  // Only cookie-safe characters, and a fresh IV each time.
  EXPECT_EQ(cookie.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  EXPECT_NE(EncodeCookieSession("servers-json", kValues, keys), cookie);
  // An empty session decodes to an empty map, which callers can tell from the nullopt of a refused
  // cookie.
  EXPECT_EQ(DecodeCookieSession("servers-json", EncodeCookieSession("servers-json", {}, keys), keys), SessionValues{});
}

TEST(CookieSession, RefusesWhatItDidNotMakeUnchanged) {
  auto keys = Keys('h', 'b');
  std::string cookie = EncodeCookieSession("servers-json", kValues, keys);
  std::string tampered = cookie;
  // The cookie text differs on each run, so the middle character may already be 'A'; choosing 'B'
  // then guarantees a real change.
  tampered[tampered.size() / 2] = tampered[tampered.size() / 2] == 'A' ? 'B' : 'A';
  // Each row departs from a valid call in one respect. Cutting four characters removes a whole
  // base64 group, so the length alone does not give the cut away.
  struct Case {
    const char* what;
    std::string name, value;
    config::CookieStoreKeys keys;
  } cases[] = {
      {"one character changed", "servers-json", tampered, keys},
      {"cut short", "servers-json", cookie.substr(0, cookie.size() - 4), keys},
      {"other signing key", "servers-json", cookie, Keys('x', 'b')},
      {"other encryption key", "servers-json", cookie, Keys('h', 'x')},
      {"moved to another cookie", "other", cookie, keys},
      {"empty", "servers-json", "", keys},
      {"not base64", "servers-json", "%%%%" + cookie, keys},
      {"oversized", "servers-json", std::string(kMaxCookieSessionBytes + 1, 'A'), keys},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeCookieSession(c.name, c.value, c.keys), std::nullopt) << c.what;
}

TEST(CookieSession, RefusesToWriteMoreThanTheBound) {
  // The value alone fills the bound, so its name and the encoding push the cookie past it.
  SessionValues big = {{"username", std::string(kMaxCookieSessionBytes, 'u')}};
  EXPECT_THROW(EncodeCookieSession("servers-json", big, Keys('h', 'b')), std::runtime_error);
}

// A request with the custom-integration settings on.
struct Exchange {
  web::Request request;
  web::Response response;
  // Declared last because members are initialized in declaration order, and the context is built
  // from the two above it.
  test_support::NoStreamContext ctx{request, response};

  // An empty argument adds no Cookie header at all, which is the case of a first visit.
  explicit Exchange(std::string cookie = "") {
    if (!cookie.empty()) request.headers.Add("Cookie", cookie);
  }
  std::vector<std::string_view> SetCookies() const { return response.headers.Values("Set-Cookie"); }
};

class ServersJSONSessionTest : public ::testing::Test {
 protected:
  // No servers file exists at this path, so the list the tests read is a generated one.
  void SetUp() override {
    config::Settings settings;
    settings.CustomIntegrationAuth = true;
    settings.QueryParamCookieStore = Keys('h', 'b');
    settings.ServersJSONPath = "/nonexistent/servers.json";
    config::SetForTesting(settings);
  }
};

TEST_F(ServersJSONSessionTest, ValuesStoredEarlierInTheRequestReachTheServersList) {
  Exchange first;
  // The callback is asked for a value by name and answers "" for names it has nothing for.
  StoreServersJSONValues(first.ctx, [](const std::string& name) { return name == "username" ? "ann" : ""; });
  auto list = nlohmann::json::parse(handlers::GetServersJSON(first.ctx));
  EXPECT_EQ(list[0]["username"], "ann");
  ASSERT_EQ(first.SetCookies().size(), 1u);

  // The next request brings the cookie back; a new value joins the stored one, an empty one changes nothing.
  std::string cookie(first.SetCookies()[0].substr(0, first.SetCookies()[0].find(';')));
  Exchange second(cookie);
  StoreServersJSONValues(second.ctx, [](const std::string& name) { return name == "database" ? "db2" : ""; });
  // The callback gave "" for username, yet "ann" from the request's cookie survives beside the new
  // "db2".
  EXPECT_EQ(LoadServersJSONSession(second.ctx).values, (SessionValues{{"username", "ann"}, {"database", "db2"}}));
}

TEST_F(ServersJSONSessionTest, AnUndecodableCookieIsDeletedAndStartedAfresh) {
  Exchange exchange("servers-json=garbage");
  EXPECT_TRUE(LoadServersJSONSession(exchange.ctx).values.empty());
  StoreServersJSONValues(exchange.ctx, [](const std::string& name) { return name == "password" ? "pw" : ""; });
  auto cookies = exchange.SetCookies();
  ASSERT_EQ(cookies.size(), 2u);
  // Loading the bad cookie writes this deletion, and storing then adds the fresh cookie. The order
  // matters: a browser applies them in turn, so a deletion coming last would drop the new session.
  EXPECT_EQ(cookies[0], "servers-json=; Path=/; Expires=Thu, 01 Jan 1970 00:00:00 GMT; HttpOnly");
  EXPECT_EQ(cookies[1].find("servers-json="), 0u);
  EXPECT_NE(cookies[1].find("; Path=/; HttpOnly"), std::string_view::npos);
  EXPECT_EQ(cookies[1].find("Expires"), std::string_view::npos);
  // The request header still says "garbage", so this load must see what was stored during the
  // request.
  EXPECT_EQ(LoadServersJSONSession(exchange.ctx).values, (SessionValues{{"password", "pw"}}));
}

// Runs QueryParamAuth in front of a handler that reads the servers list; gives that list (empty when the
// handler did not run).
std::string ThroughQueryParamAuth(Exchange& exchange) {
  std::string seen;
  web::Handler chain = middlewares::QueryParamAuth([&seen](web::Context& ctx) -> web::Task<> {
    seen = handlers::GetServersJSON(ctx);
    co_return;
  });
  // The coroutine runs inside run(), which returns once no work is left. The locals it refers to,
  // chain and seen, therefore outlive it, and seen is final when returned.
  web::asio::io_context io;
  web::asio::co_spawn(io, chain(exchange.ctx), web::asio::detached);
  io.run();
  return seen;
}

TEST_F(ServersJSONSessionTest, QueryLoginLogsOutAndKeepsOnlyNonEmptyKnownValues) {
  Exchange exchange("zum=token");
  // Of the four parameters, username and loadDashboard are kept, password is dropped as empty and
  // role as unknown.
  exchange.request.raw_query = "username=ann&password=&role=admin&loadDashboard=12";
  auto list = nlohmann::json::parse(ThroughQueryParamAuth(exchange));
  EXPECT_EQ(list[0]["username"], "ann");
  EXPECT_EQ(list[0]["loadDashboard"], "12");
  EXPECT_EQ(list[0]["password"], "");  // the generated list's own value, untouched
  EXPECT_FALSE(list[0].contains("role"));

  auto cookies = exchange.SetCookies();
  // Two values were kept but they share one session cookie: one deletion, one logout mark and one
  // session make three.
  ASSERT_EQ(cookies.size(), 3u);
  EXPECT_EQ(cookies[0], "zum=; Path=/; Expires=Thu, 01 Jan 1970 00:00:00 GMT; HttpOnly");
  EXPECT_EQ(cookies[1].find("kib=logout-initiated; Path=/"), 0u);
  EXPECT_EQ(cookies[2].find("servers-json="), 0u);
}

TEST_F(ServersJSONSessionTest, QueryLoginWithoutAQueryChangesNothing) {
  Exchange exchange("zum=token");
  // The handler still runs and gives a list, while the zum cookie is left alone.
  EXPECT_FALSE(ThroughQueryParamAuth(exchange).empty());
  EXPECT_TRUE(exchange.SetCookies().empty());
}

}  // namespace
}  // namespace util
