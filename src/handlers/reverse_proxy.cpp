/*
 * Builds the proxy handler for one configured route and works out the paths it matches and
 * forwards. The rewrite step runs per request and replaces the target's path and query with those
 * of the request.
 */
#include "handlers/reverse_proxy.h"

#include <algorithm>

#include "config/settings.h"
#include "web/app.h"
#include "web/reverse_proxy.h"

namespace handlers {

std::string ForwardedPath(std::string_view path, std::string_view request_path) {
  if (path == "/") return std::string(request_path);
  // With path "/api", "/api/v1" leaves "/v1" and "/api" leaves "/". The minimum keeps substr from
  // throwing when the request path is the shorter one.
  std::string_view rest = request_path.substr(std::min(path.size(), request_path.size()));
  return rest.empty() ? "/" : std::string(rest);
}

std::string PathsBelow(std::string_view path) { return path == "/" ? "/*" : std::string(path) + "/*"; }

web::Handler ReverseProxy(const std::string& path, const util::Url& target) {
  web::ProxyConfig config;
  config.target = target;
  config.timeout = ::config::Get().Timeout;
  config.middleware_steps = false;
  config.unreachable = web::Unreachable::BadGateway;
  config.rewrite = [path, target_host = target.host](web::Context& context, web::ClientRequest& out) {
    const web::Request& request = context.Req();
    out.headers.Add("X-Forwarded-Host", request.Host());
    out.headers.Add("X-Origin-Host", target_host);
    // Scheme and host are the target's already; its path and query give way to the request's.
    out.url.raw_path = ForwardedPath(path, request.path);
    // An escape that does not decode leaves the raw text as the path, so the request is still
    // forwarded.
    out.url.path = util::PathUnescape(out.url.raw_path).value_or(out.url.raw_path);
    out.url.raw_query = request.raw_query;
  };
  return web::Proxy(std::move(config))(web::NotFoundHandler);
}

}  // namespace handlers
