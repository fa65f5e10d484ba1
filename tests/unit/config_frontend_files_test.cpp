#include "config/frontend_files.h"

#include <gtest/gtest.h>

namespace config {
namespace {

using Store = std::map<std::string, std::string>;

TEST(DBConfigStore, MapsEveryMemberToItsCompactDocument) {
  EXPECT_EQ(ParseDBConfigStore(R"([{"db1": {"a": 1, "b": [true, null]}}, {"db2": "x", "db3": 2.5}])"),
            (Store{{"db1", R"({"a":1,"b":[true,null]})"}, {"db2", R"("x")"}, {"db3", "2.5"}}));
  // A later element's member of the same name wins; elements that are not objects add nothing.
  EXPECT_EQ(ParseDBConfigStore(R"([{"db": {"v": 1}}, 7, "s", [], {"db": {"v": 2}}])"), (Store{{"db", R"({"v":2})"}}));
  EXPECT_EQ(ParseDBConfigStore("[]"), Store{});
  // Member order inside a document is kept.
  EXPECT_EQ(ParseDBConfigStore(R"([{"db": {"z": 1, "a": 2}}])"), (Store{{"db", R"({"z":1,"a":2})"}}));
}

TEST(DBConfigStore, RefusesOtherDocuments) {
  for (const char* text : {"", "{}", "{\"db\": {}}", "[", "not json", "null"})
    EXPECT_EQ(ParseDBConfigStore(text), std::nullopt) << text;
}

TEST(ServersListSaml, TakesOnlyTheFirstObjectsTypedMembers) {
  struct Case {
    const char* text;
    std::optional<std::string> saml_url;
    bool return_url;
  };
  const Case cases[] = {
      {R"([{"SAMLurl": "https://idp/x", "returnUrl": true}, {"SAMLurl": "https://other"}])", "https://idp/x", true},
      {R"([{"SAMLurl": ""}])", "", false},
      {R"([{"SAMLurl": 5, "returnUrl": "yes"}])", std::nullopt, false},
      {R"({"SAMLurl": "https://idp"})", std::nullopt, false},
      {R"([])", std::nullopt, false},
      {R"([7, {"SAMLurl": "https://idp"}])", std::nullopt, false},
  };
  for (const auto& c : cases) {
    auto saml = ParseServersListSaml(c.text);
    ASSERT_TRUE(saml) << c.text;
    EXPECT_EQ(saml->saml_url, c.saml_url) << c.text;
    EXPECT_EQ(saml->return_url, c.return_url) << c.text;
  }
  EXPECT_EQ(ParseServersListSaml("[{"), std::nullopt);
}

}  // namespace
}  // namespace config
