#include "middlewares/thrift_proxy.h"

#include "config/settings.h"
#include "middlewares/thrift_content_type.h"
#include "models/thrift_req_context.h"
#include "web/reverse_proxy.h"

namespace middlewares {
namespace {

web::Middleware ProxyTo(const util::Url& target) {
  web::ProxyConfig proxy_config;
  proxy_config.target = target;
  proxy_config.timeout = config::Get().Timeout;
  proxy_config.skipper = SkipNonThrift;
  return web::Proxy(std::move(proxy_config));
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
      return models::GetThriftReqContext(ctx).IsBinary() ? (*binary_handler)(ctx) : (*json_handler)(ctx);
    };
  };
}

}  // namespace middlewares
