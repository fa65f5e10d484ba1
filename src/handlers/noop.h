#pragma once
#include "web/context.h"

namespace handlers {

// The end of routes whose middlewares answer by themselves; reaching it is answered 501.
web::Task<> Noop(web::Context& context);

}  // namespace handlers
