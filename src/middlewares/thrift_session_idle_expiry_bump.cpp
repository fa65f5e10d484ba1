#include "middlewares/thrift_session_idle_expiry_bump.h"

#include "config/settings.h"
#include "models/auth_token.h"
#include "models/thrift_req_context.h"
#include "request/cookies.h"
#include "common/log.h"
#include "web/steps.h"

namespace middlewares {
namespace {

// The map key under which `entry` is stored (an empty database name looks up any one session).
std::string KeyOf(const models::SessionsInfoMap& sessions, const models::DBSessionInfo* entry) {
  for (const auto& [name, info] : sessions.Entries()) {
    if (&info == entry) return name;
  }
  return {};
}

bool BumpIdleExpiry(web::Context& ctx) {
  models::ThriftReqContext& call = models::GetThriftReqContext(ctx);
  const config::Settings& settings = config::Get();
  models::SorvaneReqContext& request = call.Base();
  if (call.IsWhitelistedMethod() || (settings.LegacyAuth && !request.UsesTokenAuth)) {
    return true;
  }

  models::SorvaneJWTClaims& claims = *request.Claims;
  models::SessionLookup lookup = claims.SessionsInfoMap.GetDBSessionInfo(request.DBName);
  if (!lookup) {
    util::log::Error("Session does not exist for given DB context: " + request.DBName);
  } else if (const util::TimePoint now = models::Now(); !lookup.entry->IsExpired(now)) {
    models::DBSessionInfo bumped = *lookup.entry;
    bumped.IdleTimeout = now + settings.IdleSessionDuration;
    claims.SessionsInfoMap.Set(KeyOf(claims.SessionsInfoMap, lookup.entry), bumped);

    const util::TimePoint login_end = models::FromUnixSeconds(claims.MaxExpiry);
    models::AuthToken token;
    try {
      token = models::NewAuthToken(claims.SessionsInfoMap, claims.Username, login_end);
    } catch (const std::exception&) {
      ctx.String(500, "Could not create token");
      throw web::HttpError(500, "Could not create token");
    }
    util::SetAuthCookie(ctx, token, login_end);
  }
  return true;
}

}  // namespace

web::Handler ThriftSessionIdleExpiryBump(web::Handler next) {
  return web::BeforeNext(std::move(next), BumpIdleExpiry);
}

}  // namespace middlewares
