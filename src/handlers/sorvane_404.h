#pragma once
// The application's error handler: a not-found error gets the index page, so that the application's own paths
// (deep links) load it; every other error the framework's JSON answer.
#include <exception>

#include "web/context.h"

namespace handlers {

web::Task<> Sorvane404(std::exception_ptr error, web::Context& ctx);

}  // namespace handlers
