#include "handlers/saml_post.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "common/log.h"
#include "common/query_values.h"
#include "config/settings.h"
#include "frontend/db_context.h"
#include "handlers/saml_landing_page.h"
#include "middlewares/redirect_saml.h"
#include "models/auth_token.h"
#include "models/request_context.h"
#include "models/saml_response.h"
#include "request/bind.h"
#include "request/cookies.h"
#include "services/db_sessions.h"
#include "web/static_files.h"

namespace handlers {
namespace {

// The form values of the HTTP-POST binding.
struct samlPostBody {
  std::string SAMLResponse;
  std::string RelayState;
};

// A failed step of the login, with the cause that the error redirect logs.
class SAMLLoginError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string FirstValue(const util::QueryValues& values, const std::string& name) {
  auto it = values.find(name);
  return it == values.end() ? "" : it->second;
}

// A url-encoded form binds only when every escape in it decodes.
std::optional<samlPostBody> BindSamlPostBody(const web::Request& request) {
  std::string type(request.headers.Get("Content-Type").value_or(""));
  if (type.substr(0, type.find(';')) == "application/x-www-form-urlencoded") {
    util::ParsedQuery form = util::ParseQuery(request.body);
    if (!form.error.empty()) return std::nullopt;
    return samlPostBody{FirstValue(form.values, "SAMLResponse"), FirstValue(form.values, "RelayState")};
  }
  std::string error;
  auto fields = util::BindTextFields(request, {"SAMLResponse", "RelayState"}, &error);
  if (!fields) return std::nullopt;
  return samlPostBody{(*fields)["SAMLResponse"], (*fields)["RelayState"]};
}

// Connects with the response itself as the password; the database server authenticates it. Providers cut
// the base64 text into lines: the line breaks go before it is read or sent.
web::Task<velmar::TSessionId> processSAMLResponseBody(std::string response) {
  response.erase(std::remove_if(response.begin(), response.end(), [](char c) { return c == '\r' || c == '\n'; }),
                 response.end());
  util::SAMLResponse read = util::ReadSAMLResponse(response);
  if (!read.ok()) throw SAMLLoginError(read.error);
  co_return co_await util::CreateDBSession("", std::move(response), "");
}

// The database that the relay's path names (a query on the first segment is not part of the name).
std::string RelayDatabase(const std::string& relay) {
  return util::URLPathExtractDBContext(std::string_view(relay).substr(0, relay.find('?')));
}

// Logs in and gives the address to land on; throws with the cause on any failure.
web::Task<std::string> LogIn(web::Context& ctx, samlPostBody body) {
  velmar::TSessionId session = co_await processSAMLResponseBody(std::move(body.SAMLResponse));
  const std::string relay = LocalRelay(body.RelayState);

  std::optional<velmar::TSessionInfo> info;
  std::string info_error;
  try {
    info = co_await util::GetThriftSessionInfo(session);
  } catch (const std::exception& e) {
    info_error = e.what();
  }
  if (!info) throw SAMLLoginError("Could not get Thrift session info for sessionID: " + info_error);
  // The user that the database server authenticated, not the response's own unverified NameID.
  const std::string user = info->user;
  std::string db_name = info->database;

  const std::string relay_db = RelayDatabase(relay);
  if (!relay_db.empty() && relay_db != db_name) {
    models::DBSessionInfo login;
    login.SessionID = session;
    if (co_await util::InaccessibleDB(login, relay_db))
      throw SAMLLoginError("Inaccessible or nonexistent database: " + relay_db);
    // The session that connect made stays open; the login moves to the exchanged one.
    util::ExchangedSession exchanged = co_await util::ExchangeSessionID(session, relay_db);
    if (!exchanged.ok())
      throw SAMLLoginError("Could not exchange sessionID to database '" + relay_db + "': " + exchanged.error);
    session = exchanged.session_id;
    db_name = relay_db;
  }

  const auto now = models::Now();
  const auto idle_deadline = now + config::Get().IdleSessionDuration;
  const auto max_deadline = now + config::Get().MaxSessionDuration;
  models::SorvaneReqContext& request = models::RequestContext(ctx);
  request.Claims = models::NoClaims();  // a SAML login starts a new token
  models::SorvaneJWTClaims& claims = request.MutableClaims();
  claims.Username = user;
  request.DBName = db_name;
  const std::string token = claims.AddSessionToToken(user, session, db_name, idle_deadline, max_deadline);

  util::SetAuthCookie(ctx, token, max_deadline);
  util::DeleteDocumentCookie(ctx, util::kLogoutCookie);
  co_return relay == "/" ? db_name + "/dashboards" : relay;
}

void doErrRedirect(web::Context& ctx, const std::string& cause) {
  util::log::Error("Error authenticating user via SAML: " + cause);
  ctx.Redirect(303, middlewares::kSAMLErrorPage);
}

}  // namespace

web::Task<> SamlPost(web::Context& ctx) {
  std::optional<samlPostBody> body = BindSamlPostBody(ctx.Req());
  if (!body) {
    ctx.NoContent(400);
    co_return;
  }
  std::string location;
  std::string failure;
  try {
    location = co_await LogIn(ctx, std::move(*body));
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!failure.empty()) {
    doErrRedirect(ctx, failure);
    co_return;
  }
  if (!config::Get().UltraSecureMode) {
    ctx.Redirect(301, location);
    co_return;
  }
  // The auth cookie is SameSite=Strict here: a redirect would arrive without it (see saml_landing_page.h).
  ctx.Res().headers.Set("Cache-Control", "no-store");
  ctx.HTML(200, SAMLLandingPage(location));
}

std::string LocalRelay(std::string_view relay) {
  if (relay.empty() || relay.front() != '/') return "/";
  std::string cleaned = web::CleanPath(relay);
  auto unsafe = [](unsigned char c) { return c == '\\' || c < 0x20 || c == 0x7f; };
  if (std::any_of(cleaned.begin(), cleaned.end(), unsafe)) return "/";
  return cleaned;
}

}  // namespace handlers
