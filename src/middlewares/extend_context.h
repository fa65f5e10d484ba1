#pragma once
// The outermost global step: gives every request its SorvaneReqContext (claims, fingerprint, database).
#include <memory>

#include "models/request_context.h"
#include "web/context.h"

namespace middlewares {

// The request context of `ctx`'s request. Throws web::HttpError(400) after answering 400 when the
// Referer does not parse.
std::shared_ptr<models::SorvaneReqContext> NewSorvaneReqContext(web::Context& ctx);

web::Handler ExtendContext(web::Handler next);

}  // namespace middlewares
