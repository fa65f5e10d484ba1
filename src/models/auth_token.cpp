#include "models/auth_token.h"

#include "config/settings.h"
#include "models/token_cache.h"

namespace models {

std::string ClaimsPayload(const SessionsInfoMap& sessions, const std::string& username, util::TimePoint expiry,
                          int64_t issued_at) {
  SorvaneJWTClaims claims;
  claims.IssuedAt = issued_at;
  claims.Expiry = util::UnixSeconds(expiry);
  claims.MaxExpiry = *claims.Expiry;
  claims.SessionsInfoMap = sessions;
  claims.Username = username;
  return nlohmann::json(claims).dump();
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

AuthToken IssueToken(const std::string& payload) {
  const config::RsaKey key = config::Get().JWTSigningKey;
  AuthToken token = SignAndEncrypt(payload);
  // Remembered as a reader of the token will decode it, so that a hit gives exactly what validation gives.
  ValidatedTokens().Remember(token, ParseClaims(payload), key, util::UnixSeconds(Now()));
  return token;
}

AuthToken NewAuthToken(const SessionsInfoMap& sessions, const std::string& username, util::TimePoint expiry) {
  return IssueToken(ClaimsPayload(sessions, username, expiry, util::UnixSeconds(Now())));
}

namespace {
// The claims of `token` when it passes every check of its two layers, or the failure's text.
struct OpenedClaims {
  std::shared_ptr<SorvaneJWTClaims> claims;
  std::string error;
};

OpenedClaims OpenClaims(std::string_view token) {
  OpenedToken opened = DecryptAndVerify(token);
  switch (opened.failure) {
    case OpenFailure::ParseJWE: return {nullptr, "Not Authenticated: Not able to parse token"};
    case OpenFailure::Decrypt: return {nullptr, "Not Authenticated: Could not decrypt token"};
    case OpenFailure::ParseJWS: return {nullptr, "Not Authenticated: token signature invalid"};
    case OpenFailure::Verify: return {nullptr, "Not Authenticated: Could not parse token claims"};
    case OpenFailure::None: break;
  }
  std::shared_ptr<SorvaneJWTClaims> claims = ParseClaims(opened.payload);
  if (!claims) return {nullptr, "Not Authenticated: Could not parse token claims"};
  return {claims, {}};
}
}  // namespace

TokenValidation Validate(std::string_view token, SorvaneReqContext& request, util::TimePoint now) {
  const config::RsaKey& key = config::Get().JWTSigningKey;
  const int64_t now_seconds = util::UnixSeconds(now);
  TokenCache::Lookup known = ValidatedTokens().FindWithDigest(token, key, now_seconds);
  const TokenDigest& digest = known.digest;
  request.ValidatedDigest = digest;
  std::shared_ptr<const SorvaneJWTClaims> claims = std::move(known.claims);
  const bool opened_now = !claims;  // decoded by this call: remembered on success
  if (opened_now) {
    OpenedClaims opened = OpenClaims(token);
    if (!opened.claims) return {nullptr, std::nullopt, opened.error};
    claims = std::move(opened.claims);
  }

  SessionLookup lookup = claims->SessionsInfoMap.GetDBSessionInfo(request.DBName);
  if (!lookup) return {claims, std::nullopt, lookup.error};
  DBSessionInfo entry = *lookup.entry;
  if (entry.IsExpired(now)) return {claims, entry, "Not Authenticated: Auth token expired"};
  // Only a token that passed every check is remembered.
  if (opened_now) ValidatedTokens().Remember(digest, claims, key, now_seconds);

  // Entries that this request already made win over the token's, in a copy of the request's own.
  if (!request.Claims->SessionsInfoMap.empty()) {
    auto merged = std::make_shared<SorvaneJWTClaims>(*claims);
    merged->SessionsInfoMap.MergeMap(request.Claims->SessionsInfoMap);
    claims = std::move(merged);
  }
  request.Claims = claims;
  return {claims, entry, {}};
}

}  // namespace models
