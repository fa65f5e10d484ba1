#pragma once
// POST "/saml-post": logs a user in with the SAML response that the identity provider had the browser post.
#include <string>
#include <string_view>

#include "web/context.h"

namespace handlers {

// The relay address with a new auth cookie: a 301 to it, or in ultra-secure mode a page that navigates to it;
// every failure 303 to "/saml-error.html".
web::Task<> SamlPost(web::Context& ctx);

// The relay address a login may land on: the relay cleaned as a path when it stays on this server (one
// leading "/", no backslash, no control character), else "/". Browsers drop tabs and line breaks and read
// "\" as "/", so "/\t/evil.com" or "/\evil.com" would lead elsewhere.
std::string LocalRelay(std::string_view relay);

}  // namespace handlers
