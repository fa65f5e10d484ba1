/*
 * Sets and clears the short-lived cookies and finds the session identifier for the notebook steps.
 * Setting and deleting share one builder, because a browser replaces a cookie only when name, path
 * and domain match.
 */
#include "middlewares/jupyter_handover.h"

#include "services/db_sessions.h"

namespace middlewares {
namespace {

constexpr auto kHandOverLifetime = std::chrono::minutes(5);

web::Cookie HandOverCookie(const std::string& name, const std::string& value) {
  web::Cookie cookie;
  cookie.name = name;
  cookie.value = value;
  cookie.path = "/";
  cookie.http_only = true;
  return cookie;
}

}  // namespace

void SetHandOverCookie(web::Context& ctx, const std::string& name, const std::string& value) {
  web::Cookie cookie = HandOverCookie(name, value);
  cookie.expires = std::chrono::system_clock::now() + kHandOverLifetime;
  ctx.SetCookie(cookie);
}

void DeleteHandOverCookie(web::Context& ctx, const std::string& name) {
  web::Cookie cookie = HandOverCookie(name, "");
  cookie.expires = std::chrono::system_clock::time_point{};  // the Unix epoch
  cookie.max_age = -1;                                       // written as Max-Age=0
  ctx.SetCookie(cookie);
}

std::string JupyterSessionID(web::Context& ctx) {
  util::SessionIDLookup lookup = util::GetSessionID(ctx);
  // A lookup that succeeds with an empty identifier counts as a failure too, so callers get a
  // non-empty one or an exception.
  if (!lookup.ok() || lookup.session_id.empty()) throw web::HttpError(500, "Failed to get session ID from request");
  return lookup.session_id;
}

}  // namespace middlewares
