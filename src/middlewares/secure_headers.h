#pragma once
#include "web/context.h"

namespace middlewares {

// In ultra-secure mode every answer that gets this far carries the two security headers.
web::Handler SecureHeaders(web::Handler next);

}  // namespace middlewares
