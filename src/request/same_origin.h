#pragma once
#include "web/context.h"

namespace util {

// True when the Origin header names this very server: the connection's scheme, "://" and the Host header,
// byte for byte. A request without an Origin header is not same-origin.
bool ReqIsSameOrigin(const web::Request& request);

}  // namespace util
