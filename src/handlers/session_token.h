#pragma once
// What the unguarded session routes share: the auth cookie read with their own 401 text.
#include <optional>

#include "models/auth_token.h"
#include "web/context.h"

namespace handlers {

// The auth cookie's token; answers 401 and gives nothing when the cookie is absent or empty.
std::optional<models::AuthToken> AuthCookieOrUnauthorized(web::Context& ctx);

}  // namespace handlers
