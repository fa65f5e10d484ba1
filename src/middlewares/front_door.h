#pragma once
// Steps of the front door that need no session: the gzip skip test and the redirect of the redirect listener.
#include "web/context.h"

namespace middlewares {

// True (no gzip) when compression is switched off.
bool SkipCompress(web::Context& context);

// Answers every request with 307 to the same host (without its port) on the HTTPS port, same path and query.
web::Handler RedirectPort(web::Handler next);

}  // namespace middlewares
