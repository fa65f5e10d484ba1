/*
 * Converts the token's claims between their struct and JSON, and issues a new token when a session
 * is added. Writing leaves out absent dates and an empty map or name, and reading gives missing
 * fields their defaults. Bad input throws a JSON exception, which the token code turns into a
 * failed validation.
 */
#include "models/claims.h"

#include <cmath>

#include "models/auth_token.h"

namespace models {

util::TimePoint FromUnixSeconds(int64_t seconds) { return util::TimePoint(std::chrono::seconds(seconds)); }

std::string SorvaneJWTClaims::AddSessionToToken(const std::string& username, const std::string& session_id,
                                                const std::string& db_name, util::TimePoint idle_timeout,
                                                util::TimePoint max_timeout) {
  // The entry joins this object's map before signing, so the new token carries the sessions
  // already held as well; it stays in the map even if issuing throws.
  SessionsInfoMap.Set(db_name, DBSessionInfo{username, session_id, idle_timeout, max_timeout, db_name});
  // The new token ends at this session's max_timeout, while this object's own Expiry and MaxExpiry
  // stay unchanged.
  return NewAuthToken(SessionsInfoMap, Username, max_timeout);
}

void to_json(nlohmann::json& json, const SorvaneJWTClaims& claims) {
  json = nlohmann::json::object();
  if (claims.Expiry) json["exp"] = *claims.Expiry;
  if (claims.IssuedAt) json["iat"] = *claims.IssuedAt;
  if (!claims.SessionsInfoMap.empty()) json["sessionsInfoMap"] = claims.SessionsInfoMap;
  if (!claims.Username.empty()) json["username"] = claims.Username;
  json["MaxExpiry"] = claims.MaxExpiry;
}

namespace {
// A JWT numeric date: any JSON number, its fraction dropped.
std::optional<int64_t> ReadNumericDate(const nlohmann::json& json, const char* key) {
  auto it = json.find(key);
  if (it == json.end() || it->is_null()) return std::nullopt;
  if (it->is_number_integer()) return it->get<int64_t>();
  if (it->is_number_float()) {
    const double value = it->get<double>();
    // The bound lies just below 2^63 (about 9.22e18), since casting a double beyond the int64_t
    // range is undefined. 1700000000.9 gives 1700000000, and -1.5 gives -1.
    if (std::isfinite(value) && std::fabs(value) < 9.2e18) return static_cast<int64_t>(value);
  }
  throw nlohmann::json::type_error::create(302, std::string("bad numeric date in ") + key, &json);
}
}  // namespace

void from_json(const nlohmann::json& json, SorvaneJWTClaims& claims) {
  if (!json.is_object()) throw nlohmann::json::type_error::create(302, "claims are not an object", &json);
  // Clears the target first, so a field missing from the JSON cannot keep an old value.
  claims = SorvaneJWTClaims();
  claims.Expiry = ReadNumericDate(json, "exp");
  claims.IssuedAt = ReadNumericDate(json, "iat");
  // The value is not kept; the call only makes a malformed date throw.
  ReadNumericDate(json, "nbf");
  if (auto it = json.find("sessionsInfoMap"); it != json.end()) claims.SessionsInfoMap = it->get<SessionsInfoMap>();
  if (auto it = json.find("username"); it != json.end() && !it->is_null()) claims.Username = it->get<std::string>();
  claims.MaxExpiry = ReadNumericDate(json, "MaxExpiry").value_or(0);
}

}  // namespace models
