#pragma once
// Cross-origin resource sharing, decided per request from the settings and the request's Origin.
#include <string>
#include <string_view>
#include <vector>

#include "web/context.h"

namespace middlewares {

// Same-origin requests pass untouched. Any other request gets the CORS headers; an OPTIONS request is a
// preflight and is answered 204 here without running the route.
web::Handler DynamicCORSMiddleware(web::Handler next);

// The Access-Control-Allow-Origin value for `origin`: the first allowed entry that matches it, empty when none.
// "*" matches every origin (answered with the origin itself when credentials are allowed, since browsers
// refuse "*" with credentials); an entry with a "*" label, such as "https://*.example.com", matches origins
// of the same scheme whose labels, read from the right, agree up to the "*".
std::string AllowedOrigin(const std::vector<std::string>& allowed, std::string_view origin, bool credentials);

}  // namespace middlewares
