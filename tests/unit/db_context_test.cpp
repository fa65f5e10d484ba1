/*
 * Table tests for two text helpers: one takes the database name out of a URL path, the other takes
 * the message out of a database exception's text. The path helper also depends on the process's
 * settings, so each row installs its notebook prefix before the call.
 */
#include <gtest/gtest.h>

#include "common/error_msg.h"
#include "config/settings.h"
#include "frontend/db_context.h"

namespace {

TEST(DBContext, FirstSegmentNamesTheDatabase) {
  struct Case {
    const char* jupyter_prefix;
    const char* path;
    const char* db;
  } cases[] = {
      {"/jupyter", "/sales/dashboards/4", "sales"},
      {"/jupyter", "/sales/dashboards", "sales"},
      {"/jupyter", "/sales", "sales"},
      {"/jupyter", "/dashboards/4", ""},
      {"/jupyter", "/login", ""},
      {"/jupyter", "/", ""},
      {"/jupyter", "", ""},
      {"/jupyter", "/jupyter/x", ""},
      {"/jupyter", "/Login", "Login"},  // roots compare byte for byte
      {"/jupyter", "/saml-post", "saml-post"},
      {"/saml-post", "/saml-post/x", "saml-post"},  // never a root, even as the notebook prefix
      {"/lab/", "/lab/tree", ""},
      {"/lab/", "/jupyter/tree", "jupyter"},
      {"/jupyter", "sales/x", "x"},  // without a leading "/" the second piece counts
      {"/jupyter", "sales", ""},
  };
  for (const auto& c : cases) {
    config::Settings settings;
    settings.JupyterPrefix = c.jupyter_prefix;
    // The call below gets only the path, so the prefix must already be installed.
    config::SetForTesting(std::move(settings));
    EXPECT_EQ(util::URLPathExtractDBContext(c.path), c.db) << c.path << " with prefix " << c.jupyter_prefix;
  }
  // Later tests in this process would otherwise run with the last row's prefix.
  config::SetForTesting(config::Settings{});
}

// The wrapper takes 23 characters in front and 2 behind, so texts of 23 or 24 characters can't
// hold both ends and stay whole.
TEST(ErrorMsg, StripsOnlyAWholeDatabaseExceptionWrapper) {
  struct Case {
    const char* text;
    const char* shown;
  } cases[] = {
      {"TDBException({ErrorMsg:Authentication failure})", "Authentication failure"},
      {"TDBException({ErrorMsg:x})", "x"},
      {"TDBException({ErrorMsg:})", ""},
      {"TDBException({ErrorMsg:", "TDBException({ErrorMsg:"},
      {"TDBException({ErrorMsg:x", "TDBException({ErrorMsg:x"},
      {"HTTP Response code: 503", "HTTP Response code: 503"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(util::ErrorMsg(c.text), c.shown) << c.text;
}

}  // namespace
