#include "middlewares/secure_headers.h"

#include "config/settings.h"
#include "util/secure_headers.h"

namespace middlewares {

web::Handler SecureHeaders(web::Handler next) {
  return [next](web::Context& context) -> web::Task<> {
    if (config::Get().UltraSecureMode) util::SetSecureResponseHeaders(context.Res());
    co_await next(context);
  };
}

}  // namespace middlewares
