#pragma once
// The route guard: lets a request through only with an auth token that validates for its database.
#include "web/context.h"

namespace middlewares {

web::Handler ProtectRoute(web::Handler next);

}  // namespace middlewares
