#pragma once
#include "web/context.h"

namespace middlewares {

// The last step of the Thrift route: sends the call to the database server (the binary target for a
// binary call, else the JSON target) and writes its answer. Both targets are fixed when this is called.
web::Middleware ThriftProxy();

}  // namespace middlewares
