#pragma once
// A set of named text values kept in one cookie, encrypted (AES-256-CTR, random IV) and then signed
// (HMAC-SHA256 over the cookie's name and the ciphertext), so the browser can neither read nor change it.
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "config/settings.h"
#include "web/context.h"

namespace util {

using SessionValues = std::map<std::string, std::string>;

// Longest cookie value accepted or written; browsers keep about this much per cookie.
inline constexpr std::size_t kMaxCookieSessionBytes = 4096;

// The cookie value for `values`; throws std::runtime_error when it would exceed the bound or the
// random source fails.
std::string EncodeCookieSession(std::string_view cookie_name, const SessionValues& values,
                                const config::CookieStoreKeys& keys);
// The values, or nothing when the text is oversized, malformed, tampered with or made with other keys.
std::optional<SessionValues> DecodeCookieSession(std::string_view cookie_name, std::string_view cookie_value,
                                                 const config::CookieStoreKeys& keys);

// The request's "servers-json" session. Loaded from the cookie on first use and kept on the request, so a
// later step of the same request sees what an earlier one stored.
struct ServersJSONSession {
  SessionValues values;
  bool undecodable = false;  // the request carried the cookie but it did not decode: counted as empty
};
ServersJSONSession& LoadServersJSONSession(web::Context& ctx);

// Sets the cookie with the request's session values (path "/", HttpOnly, ends with the browser session).
// Returns false, setting nothing, when the session cannot be encoded.
bool SaveServersJSONSession(web::Context& ctx);

// Stores, for each name of `QueryParamKeys`, the non-empty value that `value_of` gives, and saves the session
// (a failure to save is ignored). A cookie that did not decode is deleted first and the session begun empty.
void StoreServersJSONValues(web::Context& ctx, const std::function<std::string(const std::string&)>& value_of);

}  // namespace util
