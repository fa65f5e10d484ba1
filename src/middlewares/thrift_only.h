#pragma once
#include "web/context.h"

namespace middlewares {

// Refuses a request that is not a Thrift call with 406 "Thrift request not detected".
web::Handler ThriftOnly(web::Handler next);

}  // namespace middlewares
