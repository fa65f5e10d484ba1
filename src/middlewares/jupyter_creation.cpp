/*
 * Creates a notebook through calls to the notebook server that reuse the browser's request. Put
 * and ReadWorkspace copy that request, Store sends a write and turns both a failed call and an
 * error answer into text, and the two public functions pass that text up as their result. The
 * session file and the notebook go to contents addresses under the user's name; the workspace is
 * read from and written back to the request's own address.
 */
#include "middlewares/jupyter_creation.h"

#include "common/bounded_json.h"
#include "config/settings.h"
#include "middlewares/jupyter_calls.h"
#include "middlewares/jupyter_documents.h"

namespace middlewares {
namespace {

// The contents address of `file` in the user's home on the notebook server.
std::string ContentsPath(const std::string& user_name, const std::string& file) {
  return config::Get().JupyterPrefix + "/user/" + user_name + "/api/contents/" + file;
}

web::ClientRequest Put(const web::Request& incoming, std::string body) {
  // The copy keeps the incoming path and query, so a caller that writes elsewhere must call
  // SetRawPath afterwards.
  web::ClientRequest request = cloneRequest(incoming, *config::Get().JupyterURL);
  request.method = "PUT";
  request.body = std::move(body);
  return request;
}

// Sends a call whose answer says only whether it worked.
web::Task<std::optional<std::string>> Store(web::ClientRequest request) {
  web::ClientResponse answer;
  try {
    answer = co_await SendToNotebookServer(std::move(request));
  } catch (const std::exception& error) {
    co_return error.what();
  }
  co_return checkForJupyterError(answer);
}

// The lab workspace at the incoming request's address, as the notebook server holds it.
web::Task<nlohmann::json> ReadWorkspace(const web::Request& incoming) {
  web::ClientRequest request = cloneRequest(incoming, *config::Get().JupyterURL);
  request.method = "GET";
  request.body.clear();
  web::ClientResponse answer = co_await SendToNotebookServer(std::move(request));
  // Throws where Store returns text, because the result here is the document; createNewNotebook
  // catches it.
  if (answer.status > 299)
    throw std::runtime_error("Getting workspace definition failed with status " + answer.status_line);
  co_return util::ParseBoundedJSON(answer.body);
}

}  // namespace

web::Task<std::optional<std::string>> createJupyterSessionFile(const web::Request& incoming,
                                                               const std::string& session_id,
                                                               const std::string& user_name) {
  web::ClientRequest request = Put(incoming, JupyterJSONText(JupyterSessionFile(session_id)));
  SetRawPath(request, ContentsPath(user_name, ".jupyterscratch/.talluxsession"));
  co_return co_await Store(std::move(request));
}

web::Task<std::optional<std::string>> createNewNotebook(const web::Request& incoming, const std::string& user_name,
                                                        const std::string& sql) {
  // Taken once, so that the address, the notebook's own name and the workspace entry agree even if
  // the clock moves on in between.
  const std::string name = JupyterNotebookName(std::chrono::system_clock::now());
  web::ClientRequest notebook = Put(incoming, JupyterJSONText(JupyterNotebook({name, sql})));
  SetRawPath(notebook, ContentsPath(user_name, name));
  std::optional<std::string> error = co_await Store(std::move(notebook));
  // Stopping here keeps the workspace from opening a notebook that was not stored. A failure
  // further down leaves the stored notebook in place.
  if (error) co_return error;

  std::string workspace_text;
  try {
    nlohmann::json workspace = co_await ReadWorkspace(incoming);
    OpenNotebookInWorkspace(workspace, name);
    workspace_text = JupyterJSONText(workspace);
  } catch (const std::exception& failure) {
    co_return failure.what();
  }
  web::ClientRequest update = Put(incoming, std::move(workspace_text));
  update.headers.Set("Content-Type", "application/json;charset=utf-8");
  co_return co_await Store(std::move(update));
}

}  // namespace middlewares
