/*
 * Builds a middleware whose step deletes a fixed list of headers from the request in place, then
 * lets the request continue.
 */
#include "middlewares/strip_request_x_headers.h"

#include <memory>

#include "config/settings.h"
#include "web/steps.h"

namespace middlewares {

web::Middleware StripRequestXHeaders(std::vector<std::string> names) {
  // The inner lambdas outlive this call, so they share ownership of one read-only list.
  auto shared_names = std::make_shared<const std::vector<std::string>>(std::move(names));
  return [shared_names](web::Handler next) -> web::Handler {
    return web::BeforeNext(std::move(next), [shared_names](web::Context& context) {
      if (config::Get().HasStripXHeaders) {
        for (const auto& name : *shared_names) context.Req().headers.Remove(name);
      }
      return true;
    });
  };
}

}  // namespace middlewares
