/*
 * Checks which SAML settings ParseServersListSaml takes from the text of a servers list.
 */
#include "config/frontend_files.h"

#include <gtest/gtest.h>

namespace config {
namespace {

TEST(ServersListSaml, TakesOnlyTheFirstObjectsTypedMembers) {
  struct Case {
    const char* text;
    std::optional<std::string> saml_url;
    bool return_url;
  };
  // Members of the wrong type count as absent, and a first element that is no object is not
  // skipped in favour of the next.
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
  // Only text that is not JSON gives no result.
  EXPECT_EQ(ParseServersListSaml("[{"), std::nullopt);
}

}  // namespace
}  // namespace config
