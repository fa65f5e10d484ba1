/*
 * Checks the JSON documents and names made for Jupyter: a workspace that opens a given notebook,
 * the notebook's file name and content, and the session file. The workspace function edits a
 * document in place and has to cope with whatever is there already, while the others build their
 * result from their arguments. The name depends on the process's time zone, which its test changes
 * and puts back.
 */
#include "middlewares/jupyter_documents.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace middlewares {
namespace {

using nlohmann::json;

// Missing levels are created, and the notebook goes behind the widgets already in the dock. A
// single string there is first made a list, and null counts as empty.
TEST(JupyterWorkspace, OpensTheNotebookAsTheCurrentDocument) {
  const std::string name = "VelmarDB_2024-03-05_14:07:09.ipynb";
  const std::string widget = "notebook:" + name;
  struct Case {
    const char* workspace;
    json widgets;  // what the dock holds afterwards
  };
  const Case cases[] = {
      {R"({"metadata":{"id":"lab"}})", json::array({widget})},
      {R"({"data":{"layout-restorer:data":{"main":{"dock":{"widgets":["notebook:a.ipynb"]},"current":"x"}}}})",
       json::array({"notebook:a.ipynb", widget})},
      {R"({"data":{"layout-restorer:data":{"main":{"dock":{"widgets":"notebook:a.ipynb"}}}}})",
       json::array({"notebook:a.ipynb", widget})},
      {R"({"data":{"layout-restorer:data":{"main":{"dock":{"widgets":null}}}}})", json::array({widget})},
  };
  for (const auto& c : cases) {
    json workspace = json::parse(c.workspace);
    OpenNotebookInWorkspace(workspace, name);
    // A const reference, so that the lookups below cannot insert keys that are missing.
    const json& data = workspace["data"];
    EXPECT_EQ(data["layout-restorer:data"]["main"]["dock"]["widgets"], c.widgets) << c.workspace;
    // The second case starts with "x" here, so an older choice must be replaced.
    EXPECT_EQ(data["layout-restorer:data"]["main"]["current"], widget) << c.workspace;
    EXPECT_EQ(data[widget], json({{"data", {{"path", name}}}, {"factory", "Notebook"}})) << c.workspace;
  }
  json kept = json::parse(R"({"metadata":{"id":"lab"},"data":{"other":1}})");
  OpenNotebookInWorkspace(kept, name);
  EXPECT_EQ(kept["metadata"], json({{"id", "lab"}}));
  EXPECT_EQ(kept["data"]["other"], 1);
}

// A level that exists with the wrong type is refused, not overwritten: an array as the root, a
// string as "data", an array as "main".
TEST(JupyterWorkspace, ADocumentThatIsNotAnObjectOnTheWayIsAnError) {
  for (const char* text : {R"([])", R"({"data":"text"})", R"({"data":{"layout-restorer:data":{"main":[1]}}})"}) {
    json workspace = json::parse(text);
    EXPECT_THROW(OpenNotebookInWorkspace(workspace, "n.ipynb"), std::runtime_error) << text;
  }
}

TEST(JupyterNotebook, NameIsTheLocalDateAndTime) {
  const char* zone = std::getenv("TZ");
  // Copied because setenv may invalidate what getenv returned. The pointer itself later tells just
  // whether TZ was set.
  const std::string before = zone ? zone : "";
  auto moment = std::chrono::system_clock::from_time_t(1709647629);  // 2024-03-05 14:07:09 UTC
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  EXPECT_EQ(JupyterNotebookName(moment), "VelmarDB_2024-03-05_14:07:09.ipynb");
  ::setenv("TZ", "EST5", 1);  // five hours behind UTC
  ::tzset();
  EXPECT_EQ(JupyterNotebookName(moment), "VelmarDB_2024-03-05_09:07:09.ipynb");
  // An unset TZ and an empty one mean different things to the C library, so an unset one is
  // removed again.
  if (zone) {
    ::setenv("TZ", before.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

// Jupyter shows the value of a cell's last expression, hence the bare "o" after the assignment.
// Without a query the cell ends in the table listing instead.
TEST(JupyterNotebook, TheCellEndsWithTheQueryOrTheTableListing) {
  json with_sql = JupyterNotebook({"n.ipynb", "SELECT 1"});
  const json& source = with_sql["content"]["cells"][0]["source"];
  EXPECT_EQ(source[source.size() - 2], "o = con.sql(\"\"\"SELECT 1\"\"\")\n");
  EXPECT_EQ(source.back(), "o");
  json without = JupyterNotebook({"n.ipynb", ""});
  EXPECT_EQ(without["content"]["cells"][0]["source"].back(), "con.list_tables()");
  EXPECT_EQ(without["content"]["metadata"]["kernelspec"]["name"], "python3");
  EXPECT_EQ(without["content"]["nbformat"], 4);
}

// The SQL stands in a triple-quoted Python string, where newlines and tabs may stay raw. A raw CR
// may not, since Python reads CRLF in source text as a plain newline.
TEST(JupyterNotebook, EscapedSQLKeepsEveryCharacterForPython) {
  const std::pair<std::string, std::string> cases[] = {
      {R"(a\b)", R"(a\\b)"},   {R"(say "hi")", R"(say \"hi\")"},
      {R"(""")", R"(\"\"\")"}, {"line\nnext\ttab", "line\nnext\ttab"},
      {"cr\r\n", "cr\\r\n"},   {std::string("nul\0bell\a", 9), "nul\\x00bell\\x07"},
      {"<&> ü", "<&> ü"},
  };
  for (const auto& [sql, escaped] : cases) EXPECT_EQ((jupyterNotebookParams{"n", sql}.EscapedSQL()), escaped) << sql;
}

TEST(JupyterSessionFile, HoldsTheSessionAsAJSONText) {
  json file = JupyterSessionFile("s\"1");
  // The content is a string that holds JSON, so it is parsed a second time; the quotation mark in
  // the session checks its escaping.
  EXPECT_EQ(file["path"], ".talluxsession");
  EXPECT_EQ(file["format"], "text");
  EXPECT_EQ(json::parse(file["content"].get<std::string>()), json({{"session", "s\"1"}}));
}

}  // namespace
}  // namespace middlewares
