/*
 * Runs ahead of the index page and, when the path names a database the login has no live session
 * on, obtains one from a session it already holds. The new session is added to the token and the
 * auth cookie is rewritten before the page is served. GiveSessionForDeepLink reports whether to
 * continue; false means it has already answered with a redirect or a 500.
 */
#include "middlewares/app_index_session_exchange.h"

#include <cstdio>
#include <memory>

#include "common/log.h"
#include "common/url.h"
#include "config/settings.h"
#include "frontend/db_context.h"
#include "models/claims.h"
#include "request/cookies.h"
#include "services/db_sessions.h"

namespace middlewares {
namespace {

// The web layer's own log (standard output), apart from the process log.
void FrameworkLogError(std::string_view message) {
  std::string line = "ERROR " + std::string(message) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

// Whether the request may go on to the index page; otherwise it has been answered.
web::Task<bool> GiveSessionForDeepLink(web::Context& ctx) {
  const std::string& raw_path = ctx.Req().path;
  // A path whose escapes do not decode is used as received.
  const std::string wanted = util::URLPathExtractDBContext(util::PathUnescape(raw_path).value_or(raw_path));
  if (wanted.empty()) co_return true;

  std::shared_ptr<const models::SorvaneJWTClaims> claims = util::GetTokenClaims(ctx);
  // Without a login or any session there is nothing to exchange from, so the page is served as it
  // is.
  if (!claims || claims->SessionsInfoMap.empty()) co_return true;
  models::SessionLookup existing = claims->SessionsInfoMap.GetDBSessionInfo(wanted);
  // An expired entry counts as no session and goes on to the exchange.
  if (existing && !existing.entry->IsExpired()) co_return true;

  // The dereference relies on the check above that the map is not empty. The copy keeps the
  // source's values independent of the claims across the awaits and the token change below.
  const models::DBSessionInfo source = *claims->SessionsInfoMap.GetSingleSessionInfo();
  const bool inaccessible = co_await util::InaccessibleDB(source, wanted);
  if (inaccessible) {
    util::log::Error("Inaccessible or nonexistent database: " + wanted);
    ctx.Redirect(303, "/");
    co_return false;
  }

  util::ExchangedSession exchanged = co_await util::ExchangeSessionID(source.SessionID, wanted);
  if (!exchanged.ok()) {
    FrameworkLogError(exchanged.error);
    ctx.NoContent(500);
    co_return false;
  }

  // The login's original limit is carried over to both the token and the cookie, so opening
  // another database does not prolong the login. The idle limit, by contrast, counts from now.
  const util::TimePoint max_deadline = models::FromUnixSeconds(claims->MaxExpiry);
  std::string token;
  try {
    token = models::RequestContext(ctx).MutableClaims().AddSessionToToken(
        source.Username, exchanged.session_id, wanted, models::Now() + config::Get().IdleSessionDuration, max_deadline);
  } catch (const std::exception& error) {
    FrameworkLogError(error.what());
    ctx.String(500, "Could not create auth token");
    co_return false;
  }
  util::SetAuthCookie(ctx, token, max_deadline);
  co_return true;
}

// The pointer is taken by value so that the coroutine holds the next handler for as long as it
// runs.
web::Task<> Run(std::shared_ptr<const web::Handler> next, web::Context& ctx) {
  const bool go_on = co_await GiveSessionForDeepLink(ctx);
  if (go_on) co_await (*next)(ctx);
}

}  // namespace

web::Handler AppIndexSessionExchange(web::Handler next) {
  auto shared_next = std::make_shared<const web::Handler>(std::move(next));
  return [shared_next](web::Context& ctx) { return Run(shared_next, ctx); };
}

}  // namespace middlewares
