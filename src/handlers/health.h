#pragma once
#include <chrono>
#include <string>

#include "web/context.h"

namespace handlers {

// GET /health: 200 with no body, or in development mode the build and the server's switches as JSON.
web::Task<> Health(web::Context& context);

// A duration as "1h0m0s", "30m0s", "0s": leading zero units left out.
std::string DurationText(std::chrono::nanoseconds duration);

}  // namespace handlers
