#pragma once
// The outermost global step: gives every request its SorvaneReqContext (claims, fingerprint, database).
#include <memory>

#include "models/request_context.h"
#include "web/context.h"

namespace middlewares {

// The request context of `ctx`'s request. When the Referer does not parse it answers 400 and, having no
// context to hand back, throws web::HttpError(400); ExtendContext then ends the chain on that answer.
std::shared_ptr<models::SorvaneReqContext> NewSorvaneReqContext(web::Context& ctx);

web::Handler ExtendContext(web::Handler next);

}  // namespace middlewares
