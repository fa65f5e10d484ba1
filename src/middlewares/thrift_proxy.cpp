#include "middlewares/thrift_proxy.h"

#include <memory>

#include "config/settings.h"
#include "middlewares/thrift_content_type.h"
#include "models/thrift_req_context.h"
#include "web/cancel_signal.h"
#include "web/reverse_proxy.h"

namespace middlewares {
namespace {

// A call held only in part goes out as its head followed by the rest of the body as the browser sends it.
void SendRestAsItArrives(web::Context& ctx, web::ClientRequest& outgoing) {
  models::ThriftReqContext& call = models::GetThriftReqContext(ctx);
  if (call.IsWhole()) return;
  outgoing.body_stream = call.TakeOutgoingBody(ctx.Get<web::CancelSignal>());
}

web::Middleware ProxyTo(const util::Url& target) {
  web::ProxyConfig proxy_config;
  proxy_config.target = target;
  proxy_config.timeout = config::Get().Timeout;
  proxy_config.skipper = SkipNonThrift;
  proxy_config.rewrite = SendRestAsItArrives;
  return web::Proxy(std::move(proxy_config));
}

// A browser that stops sending a call midway gives the call up: the signal (an HTTP/2 stream has its own)
// ends the exchange with the database server at once, and nothing is answered.
void WatchForLostBrowser(web::Context& ctx) {
  if (ctx.Get<web::CancelSignal>() == nullptr) ctx.Set(std::make_shared<web::CancelSignal>());
}

}  // namespace

web::Middleware ThriftProxy() {
  const config::Settings& settings = config::Get();
  web::Middleware json_proxy = ProxyTo(*settings.BackendURL.Load());
  web::Middleware binary_proxy = ProxyTo(settings.BinaryBackendURL);
  return [json_proxy, binary_proxy](web::Handler next) -> web::Handler {
    auto json_handler = std::make_shared<const web::Handler>(json_proxy(next));
    auto binary_handler = std::make_shared<const web::Handler>(binary_proxy(next));
    return [json_handler, binary_handler](web::Context& ctx) {
      WatchForLostBrowser(ctx);
      return models::GetThriftReqContext(ctx).IsBinary() ? (*binary_handler)(ctx) : (*json_handler)(ctx);
    };
  };
}

}  // namespace middlewares
