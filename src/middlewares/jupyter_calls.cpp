#include "middlewares/jupyter_calls.h"

#include "common/bounded_json.h"
#include "config/settings.h"

namespace middlewares {

web::ClientRequest cloneRequest(const web::Request& incoming, const util::Url& notebook) {
  web::ClientRequest out;
  out.method = incoming.method;
  out.url.scheme = notebook.scheme;
  out.url.host = notebook.host;
  SetRawPath(out, incoming.path);
  out.url.raw_query = incoming.raw_query;
  out.headers = incoming.headers;
  // The server reads these answers itself: a compressed or "not modified" answer would leave it nothing to read.
  for (auto name : {"Accept-Encoding", "If-None-Match", "If-Modified-Since"}) out.headers.Remove(name);
  // The client frames each call's own body.
  for (auto name : {"Content-Length", "Transfer-Encoding", "Expect"}) out.headers.Remove(name);
  return out;
}

void SetRawPath(web::ClientRequest& request, const std::string& raw_path) {
  request.url.raw_path = raw_path;
  request.url.path = util::PathUnescape(raw_path).value_or(raw_path);
}

web::Task<web::ClientResponse> SendToNotebookServer(web::ClientRequest request) {
  co_return co_await web::HttpClient::Send(std::move(request),
                                           std::chrono::steady_clock::now() + config::Get().Timeout);
}

std::optional<std::string> checkForJupyterError(const web::ClientResponse& answer) {
  if (answer.status >= 200 && answer.status <= 299) return std::nullopt;
  try {
    nlohmann::json body = util::ParseBoundedJSON(answer.body);
    if (body.is_object() && body.contains("message") && body["message"].is_string())
      return body["message"].get<std::string>();
  } catch (const std::exception&) {
    // Not JSON: the status line says what went wrong.
  }
  return answer.status_line;
}

}  // namespace middlewares
