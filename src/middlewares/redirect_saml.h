#pragma once
// Sends browsers without a valid login to the SAML identity provider (302), with the address they asked
// for as the relay parameter. Only GET requests outside a few path prefixes are redirected. A browser that
// keeps coming back without a login is shown the SAML error page instead of being sent round again.
#include <string>
#include <vector>

#include "web/context.h"

namespace middlewares {

// The front end's page for a SAML login that failed; never redirected itself.
inline constexpr const char* kSAMLErrorPage = "/saml-error.html";

struct routingException {
  bool Enabled = false;
  std::string Path;
};

web::Handler RedirectSAML(web::Handler next);

// True when the request must not be redirected: any method but GET, or a path below an exception.
bool SkipRedirectSAML(web::Context& ctx);

// True when an enabled entry's Path is a byte prefix of `path`.
bool containsRoutingException(const std::string& path, const std::vector<routingException>& exceptions);

// The provider's address: SAMLURL with the relay parameter added to its query (names in ascending order)
// and its fragment kept. `error` gets the first error of reading SAMLURL's own query; the address is
// built anyway.
struct SAMLRedirectURL {
  std::string url;
  std::string error;
};
SAMLRedirectURL buildSAMLUrlWithRelayQuery(const web::Request& request);

}  // namespace middlewares
