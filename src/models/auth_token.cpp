#include "models/auth_token.h"

namespace models {

AuthToken NewAuthToken(const SessionsInfoMap& sessions, const std::string& username, util::TimePoint expiry) {
  SorvaneJWTClaims claims;
  claims.IssuedAt = util::UnixSeconds(Now());
  claims.Expiry = util::UnixSeconds(expiry);
  claims.MaxExpiry = *claims.Expiry;
  claims.SessionsInfoMap = sessions;
  claims.Username = username;
  return SignAndEncrypt(nlohmann::json(claims).dump());
}

namespace {
std::shared_ptr<SorvaneJWTClaims> ParseClaims(const std::string& payload) {
  try {
    return std::make_shared<SorvaneJWTClaims>(nlohmann::json::parse(payload).get<SorvaneJWTClaims>());
  } catch (const nlohmann::json::exception&) {
    return nullptr;
  }
}
}  // namespace

TokenValidation Validate(const AuthToken& token, SorvaneReqContext& request, util::TimePoint now) {
  OpenedToken opened = DecryptAndVerify(token);
  switch (opened.failure) {
    case OpenFailure::ParseJWE: return {nullptr, std::nullopt, "Not Authenticated: Not able to parse token"};
    case OpenFailure::Decrypt: return {nullptr, std::nullopt, "Not Authenticated: Could not decrypt token"};
    case OpenFailure::ParseJWS: return {nullptr, std::nullopt, "Not Authenticated: token signature invalid"};
    case OpenFailure::Verify: return {nullptr, std::nullopt, "Not Authenticated: Could not parse token claims"};
    case OpenFailure::None: break;
  }
  std::shared_ptr<SorvaneJWTClaims> claims = ParseClaims(opened.payload);
  if (!claims) return {nullptr, std::nullopt, "Not Authenticated: Could not parse token claims"};

  SessionLookup lookup = claims->SessionsInfoMap.GetDBSessionInfo(request.DBName);
  if (!lookup) return {claims, std::nullopt, lookup.error};
  DBSessionInfo entry = *lookup.entry;
  if (entry.IsExpired(now)) return {claims, entry, "Not Authenticated: Auth token expired"};

  // Entries that this request already made win over the token's.
  if (request.Claims) claims->SessionsInfoMap.MergeMap(request.Claims->SessionsInfoMap);
  request.Claims = claims;
  return {claims, entry, {}};
}

}  // namespace models
