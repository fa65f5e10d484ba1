#include "middlewares/thrift_session_idle_expiry_bump.h"

#include <exception>
#include <optional>

#include "common/log.h"
#include "config/settings.h"
#include "models/shared_token.h"
#include "models/thrift_req_context.h"
#include "request/cookies.h"

namespace middlewares {
namespace {

// The map key under which `entry` is stored (an empty database name looks up any one session).
std::string KeyOf(const models::SessionsInfoMap& sessions, const models::DBSessionInfo* entry) {
  for (const auto& [name, info] : sessions.Entries()) {
    if (&info == entry) return name;
  }
  return {};
}

// The renewed token of a call whose session is bumped.
struct Renewal {
  std::shared_ptr<models::PendingToken> token;
  util::TimePoint login_end;
};

// Moves the idle deadline of the request database's session and starts issuing the renewed token; nothing when
// the call bumps no session. The deadline is kept in whole seconds: the expiry test compares whole seconds, so
// it expires exactly when the finer one would, and all calls of one login within a second want the same claims.
std::optional<Renewal> StartBump(web::Context& ctx) {
  models::ThriftReqContext& call = models::GetThriftReqContext(ctx);
  const config::Settings& settings = config::Get();
  models::SorvaneReqContext& request = call.Base();
  if (call.IsWhitelistedMethod() || (settings.LegacyAuth && !request.UsesTokenAuth)) return std::nullopt;

  const models::SorvaneJWTClaims& claims = *request.Claims;
  models::SessionLookup lookup = claims.SessionsInfoMap.GetDBSessionInfo(request.DBName);
  if (!lookup) {
    util::log::Error("Session does not exist for given DB context: " + request.DBName);
    return std::nullopt;
  }
  const util::TimePoint now = std::chrono::floor<std::chrono::seconds>(models::Now());
  if (lookup.entry->IsExpired(now)) return std::nullopt;

  const std::string key = KeyOf(claims.SessionsInfoMap, lookup.entry);
  const util::TimePoint login_end = models::FromUnixSeconds(claims.MaxExpiry);
  // The claims are the cookie's own (the call's context starts with no sessions of its own), so the cookie and
  // the bumped entry decide the renewed claims within the second; the cookie's digest, taken when it was
  // validated, stands for its bytes.
  thread_local std::string source;  // written anew on each call, its room kept
  source.clear();
  if (const std::optional<models::TokenDigest>& digest = request.ValidatedDigest)
    source.append(reinterpret_cast<const char*>(digest->data()), digest->size()).append(1, '\0').append(key);
  if (auto shared = models::SharedBySource(source, now)) return Renewal{std::move(shared), login_end};

  // The renewed claims are written out only by the first call of the second; the request's own stay as read.
  models::SessionsInfoMap renewed = claims.SessionsInfoMap;
  models::DBSessionInfo bumped = *lookup.entry;
  bumped.IdleTimeout = now + settings.IdleSessionDuration;
  renewed.Set(key, bumped);
  return Renewal{models::IssueShared(renewed, claims.Username, login_end, now, source), login_end};
}

// The Set-Cookie text of a renewed token. The calls of one login within a second share one token, so each I/O
// thread writes its text out once and adds the same text to each of their answers.
const std::string& RenewedCookieHeader(const Renewal& renewal) {
  struct Written {
    std::shared_ptr<models::PendingToken> token;  // held, so that a later token can never reuse its address
    util::TimePoint login_end;
    std::string header;
  };
  thread_local Written last;
  if (last.token != renewal.token || last.login_end != renewal.login_end) {
    std::string header = util::AuthCookieHeader(renewal.token->GetBlocking(), renewal.login_end);
    last = Written{renewal.token, renewal.login_end, std::move(header)};
  }
  return last.header;
}

void AddRenewedCookie(web::Response& response, const Renewal& renewal) {
  try {
    response.headers.Add("Set-Cookie", RenewedCookieHeader(renewal));
  } catch (const std::exception&) {
    response.broken = true;  // the answer cannot become the 500 any more: it is cut off instead
  }
}

// Forwards the call while the token is made, and sets the token as the auth cookie just before the answer's
// header goes out. A whole answer waits here, without holding the thread; only an answer streamed out by the
// proxy itself can reach its header before the token is there, and then its hook waits for it.
web::Task<> ForwardWithRenewal(const web::Handler& next, web::Context& ctx, Renewal renewal) {
  struct Progress {
    bool header_out = false;
    bool abandoned = false;  // the token failed: the answer is this step's 500
  };
  auto progress = std::make_shared<Progress>();
  ctx.Res().before_write.push_back([renewal, progress](web::Response& response) {
    if (progress->abandoned) return;
    progress->header_out = true;
    AddRenewedCookie(response, renewal);
  });

  std::exception_ptr failure;
  try {
    co_await next(ctx);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!progress->header_out) {
    co_await renewal.token->Wait();
    bool made = true;
    try {
      renewal.token->Token();
    } catch (const std::exception&) {
      made = false;
    }
    if (!made) {
      // This answer stands in for the call's, and for its failure too.
      progress->abandoned = true;
      ctx.String(500, "Could not create token");
      co_return;
    }
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace

web::Handler ThriftSessionIdleExpiryBump(web::Handler next) {
  // Not a coroutine itself: a call that bumps nothing costs no coroutine frame of its own.
  return [next = std::move(next)](web::Context& ctx) -> web::Task<> {
    std::optional<Renewal> renewal = StartBump(ctx);
    if (!renewal) return next(ctx);
    if (!renewal->token->Made()) return ForwardWithRenewal(next, ctx, std::move(*renewal));
    // Made already (in a burst, by an earlier call of the second): nothing to wait for and no failure to answer.
    ctx.Res().before_write.push_back(
        [renewal = std::move(*renewal)](web::Response& response) { AddRenewedCookie(response, renewal); });
    return next(ctx);
  };
}

}  // namespace middlewares
