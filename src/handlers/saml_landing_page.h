#pragma once
// The page that takes a browser from POST "/saml-post" on to its relay address. A browser that arrives
// here from the identity provider's site withholds SameSite=Strict cookies on a redirect that follows that
// cross-site POST; a navigation that this page starts is same-site, so the new auth cookie goes along.
#include <string>
#include <string_view>

namespace handlers {

// A page that navigates to `relay` at once (no script; the address stands only as escaped attribute data)
// and offers a link to it for a browser that does not follow the refresh.
std::string SAMLLandingPage(std::string_view relay);

}  // namespace handlers
