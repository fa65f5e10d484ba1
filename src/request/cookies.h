#pragma once
// The server's cookies (auth token, logout marker) and reading the request's token, claims and session.
#include <memory>
#include <string>

#include "models/auth_token.h"
#include "web/context.h"

namespace util {

inline constexpr const char* kLogoutCookie = "kib";
inline constexpr const char* kServersJSONCookie = "servers-json";

void SetAuthCookie(web::Context& ctx, const std::string& token, TimePoint expiry);
// The Set-Cookie field value that SetAuthCookie adds, for a caller that adds the same one to many answers.
std::string AuthCookieHeader(const std::string& token, TimePoint expiry);
void SetLogoutCookie(web::Context& ctx);
void DeleteHTTPOnlyCookie(web::Context& ctx, const std::string& name);
void DeleteDocumentCookie(web::Context& ctx, const std::string& name);

// The auth cookie's value, or the reason there is none (absent or empty).
struct TokenFromCookie {
  models::AuthToken token;
  std::string error;
  bool ok() const { return error.empty(); }
};
TokenFromCookie GetTokenFromAuthCookie(web::Context& ctx);

// The claims of a token that validates for the request (they become the request's claims); the request's
// current claims when validation fails; null when the request carries no token.
std::shared_ptr<const models::SorvaneJWTClaims> GetTokenClaims(web::Context& ctx);

// The session identifier of the request's database. When there is none: logs, answers 500 and throws
// web::HttpError, which the calling handler lets pass.
std::string GetSessionIDFromCtx(web::Context& ctx);

// Ends a login: deletes the auth cookie (and the custom-integration cookie when that is on).
void DeleteLoginCookies(web::Context& ctx);

}  // namespace util
