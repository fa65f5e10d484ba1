/*
 * Decides whether an answer goes without gzip and builds the redirect to HTTPS; both read the
 * settings on each request, and the redirect takes the place of the next handler.
 */
#include "middlewares/front_door.h"

#include "config/settings.h"

namespace middlewares {
namespace {

// The Host header without its port; an IPv6 literal keeps its brackets.
std::string HostWithoutPort(std::string_view host) {
  // Brackets are handled first, since the colons inside them would mislead the search below:
  // "[::1]:8080" gives "[::1]".
  if (host.starts_with("[")) {
    size_t close = host.find(']');
    return std::string(close == std::string_view::npos ? host : host.substr(0, close + 1));
  }
  size_t colon = host.rfind(':');
  return std::string(colon == std::string_view::npos ? host : host.substr(0, colon));
}

web::Task<> Redirect(web::Context& context) {
  const auto& request = context.Req();
  std::string location =
      "https://" + HostWithoutPort(request.Host()) + ":" + std::to_string(config::Get().Port) + request.path;
  if (!request.raw_query.empty()) location += "?" + request.raw_query;
  // 307 makes the browser repeat the same method and body, so a POST stays a POST.
  context.Redirect(307, location);
  co_return;
}

}  // namespace

bool SkipCompress(web::Context&) { return !config::Get().Compress; }

web::Handler RedirectPort(web::Handler) { return Redirect; }

}  // namespace middlewares
