/*
 * Checks the generated server list byte for byte, and the rewriting of a given list with session
 * values. The rewriting tests are tables: one holds lists that can be changed, with their expected
 * results, the other lists that must raise an error. A first entry that is not an object is in
 * both, because it fails only when there is a value to set.
 */
#include "handlers/servers_json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "frontend/servers_json_cache.h"

namespace handlers {
namespace {

class ServersJSONTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set anew before each test; the password reappears in the generated entry.
    config::Settings settings;
    settings.ServersListDefaultPassword = "secret";
    config::SetForTesting(settings);
  }
};

TEST_F(ServersJSONTest, GeneratedListHasOneEntryInMemberOrder) {
  EXPECT_EQ(util::generateServersJSONBytes(),
            "[\n  {\n    \"username\": \"admin\",\n    \"password\": \"secret\",\n    \"database\": \"velmarai\",\n"
            "    \"master\": true\n  }\n]");
}

TEST_F(ServersJSONTest, ModifySetsTheSessionValuesOnTheFirstEntry) {
  struct Case {
    const char* what;
    util::SessionValues session;
    const char* list;
    const char* expected;  // compact form of the answer
  } cases[] = {
      {"no values: re-encoded only", {}, R"([{"z":1,"a":{"y":2,"b":3}}])", R"([{"a":{"b":3,"y":2},"z":1}])"},
      {"first entry only, members replaced whatever their type",
       {{"username", "ann"}, {"database", "db"}},
       R"([{"username":5,"x":true},{"username":"bob"}])",
       R"([{"database":"db","username":"ann","x":true},{"username":"bob"}])"},
      {"all four names",
       {{"username", "u"}, {"password", "p"}, {"database", "d"}, {"loadDashboard", "7"}},
       "[{}]",
       R"([{"database":"d","loadDashboard":"7","password":"p","username":"u"}])"},
      {"names outside the four are ignored", {{"role", "admin"}}, R"([{"a":1}])", R"([{"a":1}])"},
      {"object root: its first member (by name) is the first entry",
       {{"username", "ann"}},
       R"({"b":{"k":1},"a":{"k":2}})",
       R"({"a":{"k":2,"username":"ann"},"b":{"k":1}})"},
      {"empty array with a value: unchanged", {{"username", "ann"}}, "[]", "[]"},
      {"first entry not an object, nothing to set: unchanged", {}, R"([1,{"a":1}])", R"([1,{"a":1}])"},
  };
  for (const auto& c : cases) {
    std::string answer = modifyServersJSON(c.session, c.list);
    // Parsing and dumping again removes the indentation and sorts the keys, so this compares
    // content only.
    EXPECT_EQ(nlohmann::json::parse(answer).dump(), c.expected) << c.what;
    // The raw text must equal its own indented dump, which pins the sorted keys and the layout
    // that the comparison above cannot see.
    EXPECT_EQ(answer, nlohmann::json::parse(answer).dump(2)) << c.what << ": two-blank indentation";
  }
}

TEST_F(ServersJSONTest, ModifyFailsOnListsItCannotChange) {
  struct Case {
    const char* what;
    util::SessionValues session;
    const char* list;
    const char* error;  // part of the error text; empty when any text will do
  } cases[] = {
      {"root is a text", {}, R"("x")", "Could not parse JSON children"},
      {"root is a number", {{"username", "ann"}}, "42", "Could not parse JSON children"},
      {"first entry not an object", {{"username", "ann"}}, R"(["x"])", "not an object"},
      {"not JSON", {}, "[{", ""},
      {"nested too deep", {}, nullptr, "nested deeper"},
  };
  // Built at run time, 100000 arrays inside each other; the case with a null list stands for it.
  std::string deep = std::string(100000, '[') + std::string(100000, ']');
  for (const auto& c : cases) {
    try {
      modifyServersJSON(c.session, c.list ? c.list : deep);
      // Reached only when nothing was thrown. It records the failure without leaving the loop, so
      // the remaining cases still run.
      ADD_FAILURE() << c.what << ": no error";
    } catch (const std::exception& e) {
      // An empty expected text is found at position 0 of any message, so that case asks only for
      // an error.
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << c.what << ": " << e.what();
    }
  }
}

}  // namespace
}  // namespace handlers
