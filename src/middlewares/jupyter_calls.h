#pragma once
// Calls to the notebook server made in the browser's name: copies of the browser's request.
#include <optional>
#include <string>

#include "common/url.h"
#include "web/context.h"
#include "web/http_client.h"

namespace middlewares {

// A copy of `incoming` for the notebook server at `notebook`: method, path and query, and the headers with
// the browser's cookies and Host, on the notebook server's scheme and host; no body. The copy asks for a
// plain, whole answer: it carries no Accept-Encoding and no conditions (If-None-Match, If-Modified-Since).
web::ClientRequest cloneRequest(const web::Request& incoming, const util::Url& notebook);

// Points `request` at the escaped `raw_path`, its query kept.
void SetRawPath(web::ClientRequest& request, const std::string& raw_path);

// Sends one call through the shared client within the server's timeout; throws web::TransportError.
web::Task<web::ClientResponse> SendToNotebookServer(web::ClientRequest request);

// Nothing for a 2xx answer; else the answer's JSON "message" when it has a text one, else its status line.
std::optional<std::string> checkForJupyterError(const web::ClientResponse& answer);

}  // namespace middlewares
