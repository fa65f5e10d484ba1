#pragma once
// Custom integrations: a GET "/" with a query string logs the browser out and keeps the query's login
// values in the "servers-json" cookie session, from which the servers list fills its first entry.
#include "web/context.h"

namespace middlewares {

web::Handler QueryParamAuth(web::Handler next);

}  // namespace middlewares
