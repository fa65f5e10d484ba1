#pragma once
// The two proxies of the notebook routes.
#include "common/url.h"
#include "web/context.h"

namespace middlewares {

// True when the request's Accept header is exactly "text/event-stream".
bool SkipEventStream(web::Context& ctx);

// The notebook proxy: every request but an event stream goes to `target` (an unreachable one is answered
// 503); a WebSocket upgrade is joined to the target until either side closes. An event stream goes on to
// the next handler.
web::Middleware ReverseProxy(const util::Url& target);

// The event proxy: passes every request to `target`, each piece of the answer sent on as it arrives; an
// unreachable target is logged and answered 502 with no body. Never calls the next handler.
web::Middleware EventProxy(const util::Url& target);

}  // namespace middlewares
