#pragma once
// The claims record carried by the auth token.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "models/sessions_info_map.h"

namespace models {

struct SorvaneJWTClaims {
  // Registered claims: only the issue time and the expiry are ever set (whole seconds since the epoch).
  std::optional<int64_t> IssuedAt;
  std::optional<int64_t> Expiry;
  models::SessionsInfoMap SessionsInfoMap;
  std::string Username;
  int64_t MaxExpiry = 0;  // the login's absolute end; 0 means unset

  // Stores a new entry under `db_name` (replacing any) and issues a token over the whole map with the
  // claims' own user name and `max_timeout` as expiry. Throws TokenError when the token cannot be made.
  std::string AddSessionToToken(const std::string& username, const std::string& session_id, const std::string& db_name,
                                util::TimePoint idle_timeout, util::TimePoint max_timeout);
};

// JSON form; reading throws nlohmann::json::exception on members of the wrong type.
void to_json(nlohmann::json& json, const SorvaneJWTClaims& claims);
void from_json(const nlohmann::json& json, SorvaneJWTClaims& claims);

util::TimePoint FromUnixSeconds(int64_t seconds);

}  // namespace models
