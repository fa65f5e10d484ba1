#pragma once
// The documents that a new notebook is made of on the notebook server: the session file, the notebook, and
// the change to the user's lab workspace that opens it.
#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

namespace middlewares {

// The contents model of ".talluxsession": a text file holding {"session": <identifier>}.
nlohmann::ordered_json JupyterSessionFile(const std::string& session_id);

// "VelmarDB_" with the local date and time of `now` and ".ipynb", as VelmarDB_2024-03-05_14:07:09.ipynb.
std::string JupyterNotebookName(std::chrono::system_clock::time_point now);

struct jupyterNotebookParams {
  std::string NotebookName;
  std::string SQL;
  // The SQL as the body of a Python string literal: backslashes and quotes escaped, and every control
  // character but line feed and tab written as an escape, so that the cell's string reads exactly as typed.
  std::string EscapedSQL() const;
};

// The contents model of the notebook: one code cell that connects and runs the SQL (or lists the tables).
nlohmann::ordered_json JupyterNotebook(const jupyterNotebookParams& params);

// Adds the notebook to the lab workspace document as its open, current document, making what is missing on
// the way. Throws std::runtime_error when the document, or a member on the way, is not an object.
void OpenNotebookInWorkspace(nlohmann::json& workspace, const std::string& notebook_name);

// Compact JSON text of a document; text that is not valid UTF-8 is replaced rather than refused.
std::string JupyterJSONText(const nlohmann::ordered_json& document);
std::string JupyterJSONText(const nlohmann::json& document);

}  // namespace middlewares
