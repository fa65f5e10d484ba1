#pragma once
// What the Content-Type says about a Thrift call: whether it is one, and which protocol it uses.
#include "web/context.h"

namespace middlewares {

// True when no Content-Type value marks a Thrift call.
bool SkipNonThrift(web::Context& ctx);

// True when a Content-Type value is exactly the binary Thrift type (a parameter after it means JSON).
bool useBinaryThrift(web::Context& ctx);

}  // namespace middlewares
