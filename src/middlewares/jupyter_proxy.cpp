/*
 * Sets up two proxies with the configured timeout: one steps aside for event streams, the other
 * takes whatever reaches it.
 */
#include "middlewares/jupyter_proxy.h"

#include "config/settings.h"
#include "web/app.h"
#include "web/reverse_proxy.h"

namespace middlewares {

bool SkipEventStream(web::Context& ctx) { return ctx.Req().headers.Get("Accept").value_or("") == "text/event-stream"; }

web::Middleware ReverseProxy(const util::Url& target) {
  web::ProxyConfig config;
  config.target = target;
  // The leading :: is needed, as the local variable config hides the namespace.
  config.timeout = ::config::Get().Timeout;
  config.skipper = SkipEventStream;
  // A kernel's channels may rest for long while the notebook stays open.
  config.tunnel_idle_bound = false;
  return web::Proxy(std::move(config));
}

web::Middleware EventProxy(const util::Url& target) {
  web::ProxyConfig config;
  config.target = target;
  config.timeout = ::config::Get().Timeout;
  config.middleware_steps = false;
  config.unreachable = web::Unreachable::LoggedBadGateway;
  config.flush_each_piece = true;
  web::Middleware proxy = web::Proxy(std::move(config));
  // The real next handler is dropped and a not-found handler stands in, since the proxy takes a
  // handler to wrap.
  return [proxy](web::Handler) { return proxy(web::NotFoundHandler); };
}

}  // namespace middlewares
