#include "middlewares/redirect_saml.h"

#include <memory>

#include "config/settings.h"
#include "models/auth_token.h"
#include "models/request_context.h"
#include "util/cookies.h"
#include "util/log.h"
#include "util/query_values.h"
#include "util/rfc3339.h"
#include "util/url.h"
#include "web/steps.h"

namespace middlewares {
namespace {

std::vector<routingException> RoutingExceptions(const config::Settings& settings) {
  std::vector<routingException> exceptions = {
      {true, "/session/validate"},
      {true, "/fonts"},
      {true, "/geojson"},
      {settings.SAMLEnabled, "/saml-error.html"},
      {settings.SAMLEnabled, "/saml-post"},
      {settings.JupyterEnabled, settings.JupyterPrefix},
      {settings.BrowserLogs, "/logs"},
  };
  for (const auto& proxy : settings.ReverseProxies) exceptions.push_back({settings.ReverseProxyEnabled, proxy.Path});
  return exceptions;
}

// The entry's user, database and deadlines; never its session identifier.
std::string Describe(const models::DBSessionInfo& entry) {
  return "Username: " + entry.Username + ", DBName: " + entry.DBName +
         ", IdleTimeout: " + util::FormatRFC3339Local(entry.IdleTimeout) +
         ", MaxTimeout: " + util::FormatRFC3339Local(entry.MaxTimeout);
}

// Whether the request goes on; otherwise it has been sent to the identity provider.
bool Redirect(web::Context& ctx) {
  if (!config::Get().SAMLEnabled || SkipRedirectSAML(ctx)) return true;
  SAMLRedirectURL provider = buildSAMLUrlWithRelayQuery(ctx.Req());
  if (!provider.error.empty()) {
    util::log::Error("Could not set SAML redirect: " + provider.error);
    throw std::runtime_error("Could not set SAML redirect");  // a plain error: 500 from the error handler
  }

  util::TokenFromCookie cookie = util::GetTokenFromAuthCookie(ctx);
  if (!cookie.ok()) {
    util::log::Info("No cookie found, redirecting to SAML provider for authentication");
    ctx.Redirect(302, provider.url);
    return false;
  }
  models::TokenValidation validation = models::Validate(cookie.token, models::RequestContext(ctx));
  if (validation.ok()) return true;
  util::log::Info("Could not validate session, redirecting to SAML provider: " + validation.error);
  if (validation.entry) util::log::Info("DBSessionInfo returned: " + Describe(*validation.entry));
  ctx.Redirect(302, provider.url);
  return false;
}

}  // namespace

web::Handler RedirectSAML(web::Handler next) {
  return web::BeforeNext(std::move(next), Redirect);
}

bool SkipRedirectSAML(web::Context& ctx) {
  const web::Request& request = ctx.Req();
  if (request.method != "GET") return true;
  const std::string path = util::PathUnescape(request.path).value_or(request.path);
  return containsRoutingException(path, RoutingExceptions(config::Get()));
}

bool containsRoutingException(const std::string& path, const std::vector<routingException>& exceptions) {
  for (const auto& exception : exceptions)
    if (exception.Enabled && path.compare(0, exception.Path.size(), exception.Path) == 0) return true;
  return false;
}

SAMLRedirectURL buildSAMLUrlWithRelayQuery(const web::Request& request) {
  const config::Settings& settings = config::Get();
  util::Url url = settings.SAMLURL.value_or(util::Url{});
  util::ParsedQuery query = util::ParseQuery(url.raw_query);

  std::string relay = request.path;
  if (!request.raw_query.empty()) relay += "?" + request.raw_query;
  query.values.emplace(settings.SAMLReturnURL ? "returnurl" : "RelayState", relay);  // after same-name values

  // Written back through the URL's own text form: address, "?", the query, then "#" and the escaped fragment.
  url.raw_query = util::EncodeQuery(query.values);
  url.force_query = false;
  return {url.String(), query.error};
}

}  // namespace middlewares
