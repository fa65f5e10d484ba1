#pragma once
#include "web/context.h"

namespace middlewares {

// Has the last word on the answer's Access-Control-Allow-Origin (whatever the database server sent):
// the secure origin in ultra-secure mode, which also re-sets the security headers; else the request's Origin.
web::Handler ThriftACAOHeaderOverwrite(web::Handler next);

// The hook's work, run just before the answer's header is written.
void setResponseACAOHeaderFromRequest(const web::Request& request, web::Response& response);

}  // namespace middlewares
