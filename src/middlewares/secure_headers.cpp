/*
 * Adds the security headers before the next handler runs; the mode is looked up on each request,
 * which continues either way.
 */
#include "middlewares/secure_headers.h"

#include "config/settings.h"
#include "request/secure_headers.h"
#include "web/steps.h"

namespace middlewares {

web::Handler SecureHeaders(web::Handler next) {
  return web::BeforeNext(std::move(next), [](web::Context& context) {
    if (config::Get().UltraSecureMode) util::SetSecureResponseHeaders(context.Res());
    return true;
  });
}

}  // namespace middlewares
