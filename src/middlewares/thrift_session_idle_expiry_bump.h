#pragma once
#include "web/context.h"

namespace middlewares {

// Keeps the request database's session alive: moves its idle deadline to now plus the idle duration and
// re-issues the auth cookie with the login's end unchanged. An expired session is not revived.
web::Handler ThriftSessionIdleExpiryBump(web::Handler next);

}  // namespace middlewares
