#pragma once
// A deep link into another database ("/sales/dashboards/4") from a browser whose login holds a session on some
// database gets a session on the linked database before the index page is served.
#include "web/context.h"

namespace middlewares {

web::Handler AppIndexSessionExchange(web::Handler next);

}  // namespace middlewares
