#pragma once
#include "web/context.h"

namespace middlewares {

// Makes the call's ThriftReqContext (stored on the context for the later steps); a body that is not a call
// of its protocol ends the request with 500.
web::Handler ThriftExtend(web::Handler next);

}  // namespace middlewares
