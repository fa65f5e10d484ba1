/*
 * Builds the JSON for a new notebook without sending anything. The session file and the notebook
 * are made from scratch as ordered JSON, so members keep the order written here; the workspace is
 * an existing document that is edited in place. The notebook and the workspace must be given the
 * same notebook name, since the workspace refers to the notebook by its path. JupyterJSONText
 * turns finished documents, and the session file's inner content, into text.
 */
#include "middlewares/jupyter_documents.h"

#include <ctime>
#include <stdexcept>
#include <vector>

namespace middlewares {
namespace {

using ordered_json = nlohmann::ordered_json;

// The cell's text before the query: how the connection is made, and how to get it back.
const std::vector<std::string> kCellHeader = {
    "# When this notebook starts, a connection object `con` is made for you.\n",
    "# `con.con` is the VelmarDB client connection that it holds.\n",
    "# If a cell fails with an invalid session or an object not found error:\n",
    "#   close this lab tab,\n",
    "#   open it again from the Sorvane application,\n",
    "#   and run this cell to make `con` again.\n",
    "con = tallux_connect()\n",
};

ordered_json LanguageInfo() {
  return {{"codemirror_mode", {{"name", "ipython"}, {"version", 3}}},
          {"file_extension", ".py"},
          {"mimetype", "text/x-python"},
          {"name", "python"},
          {"nbconvert_exporter", "python"},
          {"pygments_lexer", "ipython3"},
          {"version", "3.7.3"}};
}

// The object member `name` of `parent`, made when absent.
nlohmann::json& ObjectMember(nlohmann::json& parent, const std::string& name) {
  // Indexing inserts a null for an absent name, so absent and null both become an empty object; a
  // value of another type is refused, not overwritten.
  nlohmann::json& member = parent[name];
  if (member.is_null()) member = nlohmann::json::object();
  if (!member.is_object()) throw std::runtime_error("workspace member \"" + name + "\" is not an object");
  return member;
}

}  // namespace

ordered_json JupyterSessionFile(const std::string& session_id) {
  // The content is JSON inside a JSON string: session abc is stored as the text {"session":"abc"},
  // not as a nested object.
  nlohmann::json content = {{"session", session_id}};
  return {{"name", ".talluxsession"},
          {"path", ".talluxsession"},
          {"type", "file"},
          {"format", "text"},
          {"content", JupyterJSONText(content)}};
}

std::string JupyterNotebookName(std::chrono::system_clock::time_point now) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d_%H:%M:%S", &local);
  return "VelmarDB_" + std::string(text) + ".ipynb";
}

std::string jupyterNotebookParams::EscapedSQL() const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(SQL.size());
  for (char c : SQL) {
    // Unsigned, because UTF-8 bytes from 0x80 up can be negative as char and would then pass the
    // test for control characters below.
    auto byte = static_cast<unsigned char>(c);
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '\r') {
      out += "\\r";  // Python would read a bare carriage return in a literal as a line feed
    } else if ((byte < 0x20 && c != '\n' && c != '\t') || byte == 0x7f) {
      // Two hex digits, high half first: the byte 0x1b gives 1 and 11, written \x1b.
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    } else {
      out += c;
    }
  }
  return out;
}

ordered_json JupyterNotebook(const jupyterNotebookParams& params) {
  ordered_json source = kCellHeader;
  if (params.SQL.empty()) {
    source.push_back("con.list_tables()");
  } else {
    // The triple-quoted literal lets line feeds stand as typed, and with each quote escaped the
    // SQL cannot end it early.
    source.push_back("o = con.sql(\"\"\"" + params.EscapedSQL() + "\"\"\")\n");
    // A bare name on the last line makes the notebook show the result.
    source.push_back("o");
  }
  ordered_json cell = {{"cell_type", "code"},
                       {"execution_count", nullptr},
                       {"metadata", {{"trusted", true}}},
                       {"outputs", ordered_json::array()},
                       {"source", source}};
  ordered_json metadata = {{"kernelspec", {{"display_name", "Python 3"}, {"language", "python"}, {"name", "python3"}}},
                           {"language_info", LanguageInfo()}};
  ordered_json notebook = {
      {"cells", ordered_json::array({cell})}, {"metadata", metadata}, {"nbformat", 4}, {"nbformat_minor", 4}};
  return {{"name", params.NotebookName},
          {"path", params.NotebookName},
          {"type", "notebook"},
          {"format", "json"},
          {"content", notebook}};
}

// A throw can leave the document partly changed; createNewNotebook then returns without writing it
// back.
void OpenNotebookInWorkspace(nlohmann::json& workspace, const std::string& notebook_name) {
  if (!workspace.is_object()) throw std::runtime_error("workspace is not an object");
  const std::string widget = "notebook:" + notebook_name;
  nlohmann::json& data = ObjectMember(workspace, "data");
  nlohmann::json& main_area = ObjectMember(ObjectMember(data, "layout-restorer:data"), "main");
  nlohmann::json& widgets = ObjectMember(main_area, "dock")["widgets"];
  if (widgets.is_null()) widgets = nlohmann::json::array();
  // A lone value becomes the first element, so "a" turns into ["a"] and is kept beside the new
  // widget.
  if (!widgets.is_array()) widgets = nlohmann::json::array({widgets});
  widgets.push_back(widget);
  main_area["current"] = widget;
  nlohmann::json& entry = ObjectMember(data, widget);
  ObjectMember(entry, "data")["path"] = notebook_name;
  entry["factory"] = "Notebook";
}

std::string JupyterJSONText(const ordered_json& document) {
  // Invalid bytes, for example in the SQL, become U+FFFD where the default handler would throw;
  // valid non-ASCII text is written unescaped.
  return document.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

std::string JupyterJSONText(const nlohmann::json& document) {
  return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace middlewares
