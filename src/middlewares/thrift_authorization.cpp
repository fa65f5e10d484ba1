/*
 * Picks a call's session identifier from the auth cookie and writes it into the message. The call
 * must already be on the context, and a successful validation also fills the request's claims,
 * which the idle expiry bump reads later. A missing or refused token does not end the request
 * here: the call goes on with a placeholder or an empty identifier, and only a failed rewrite
 * gives a 500.
 */
#include "middlewares/thrift_authorization.h"

#include <exception>

#include "common/log.h"
#include "config/settings.h"
#include "middlewares/thrift_step.h"
#include "models/auth_token.h"
#include "web/steps.h"

namespace middlewares {
namespace {

const char* const kInvalidSession = "INVALID_SESSION";

// The identifier the call carries on to the database server.
std::string ChooseSessionID(web::Context& ctx, models::ThriftReqContext& call) {
  // Returns before the cookie is looked at, so this method leaves the request's claims as they
  // were.
  if (call.GetThriftMethod() == "get_device_parameters") return {};
  std::optional<std::string_view> token = ctx.Req().CookieView(config::Get().AuthCookieName);
  if (!token || token->empty()) return kInvalidSession;

  models::SorvaneReqContext& request = call.Base();
  models::TokenValidation result = models::Validate(*token, request);
  // Claims that were read stay on the request even when they hold no usable session: the bump reads them.
  if (result.claims) request.Claims = result.claims;
  // An expired session still comes back with its entry, but with an error text too, so both are
  // tested and the identifier stays empty.
  return result.ok() && result.entry ? result.entry->SessionID : std::string();
}

bool AuthorizeCall(web::Context& ctx) {
  models::ThriftReqContext& call = models::GetThriftReqContext(ctx);
  // UsesTokenAuth is set by ThriftExtend when the call carried the substitute identifier; with
  // LegacyAuth on, a call with any other identifier keeps its own.
  const bool legacy_call = config::Get().LegacyAuth && !call.Base().UsesTokenAuth;
  if (!legacy_call && call.HasSessionID()) {
    const std::string session_id = ChooseSessionID(ctx, call);
    OrInternalServerError([&] { rewriteBodyThriftSessionID(session_id, call); });
  }
  return true;
}

}  // namespace

void rewriteBodyThriftSessionID(const std::string& session_id, models::ThriftReqContext& call) {
  try {
    call.SetSessionID(session_id);
  } catch (const std::exception& e) {
    util::log::Error("Could not update session id: " + RefusalReason(e));
    throw;
  }
}

web::Handler ThriftAuthorization(web::Handler next) { return web::BeforeNext(std::move(next), AuthorizeCall); }

}  // namespace middlewares
