#pragma once
#include "web/context.h"

namespace util {

// The two security headers of ultra-secure mode, replacing earlier values.
void SetSecureResponseHeaders(web::Response& response);

}  // namespace util
