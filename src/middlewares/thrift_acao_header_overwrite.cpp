/*
 * Settles the allowed origin as late as possible: the step that runs before the next handler only
 * queues a hook, and the hook does the work when the answer is about to be written.
 */
#include "middlewares/thrift_acao_header_overwrite.h"

#include "config/settings.h"
#include "request/secure_headers.h"
#include "web/steps.h"

namespace middlewares {
namespace {

bool OverwriteACAO(web::Context& ctx) {
  const web::Request& request = ctx.Req();
  // The hook runs after this function has returned and holds a reference, so the context's request
  // must still exist then.
  ctx.Res().before_write.push_back(
      [&request](web::Response& response) { setResponseACAOHeaderFromRequest(request, response); });
  return true;
}

}  // namespace

void setResponseACAOHeaderFromRequest(const web::Request& request, web::Response& response) {
  const config::Settings& settings = config::Get();
  if (settings.UltraSecureMode) {
    response.headers.Set("Access-Control-Allow-Origin", settings.SecureACAOURI);
    util::SetSecureResponseHeaders(response);
  } else {
    // Without an Origin header the value becomes an empty string.
    response.headers.Set("Access-Control-Allow-Origin", request.headers.Get("Origin").value_or(""));
  }
}

web::Handler ThriftACAOHeaderOverwrite(web::Handler next) { return web::BeforeNext(std::move(next), OverwriteACAO); }

}  // namespace middlewares
