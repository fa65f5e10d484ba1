#pragma once
#include <string>
#include <vector>

#include "web/context.h"

namespace middlewares {

// Removes the named request headers (any letter case) before later steps, the routes or the proxies see them.
// Does nothing when the configured list is empty.
web::Middleware StripRequestXHeaders(std::vector<std::string> names);

}  // namespace middlewares
