#pragma once
// The auth token: issuing and checking. The token holds the claims, signed and then encrypted. Every token this
// process issues or validates is remembered (models/token_cache.h), so that the same token seen again is not
// decrypted and verified again; the checks that depend on the request or on the time still run each time.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "models/claims.h"
#include "models/request_context.h"
#include "models/token_jose.h"

namespace models {

using AuthToken = std::string;

// Issues a token over `sessions` and `username` expiring at `expiry`. Throws TokenError.
AuthToken NewAuthToken(const SessionsInfoMap& sessions, const std::string& username, util::TimePoint expiry);

// The claims' JSON text that a token over `sessions` and `username` expiring at `expiry` and issued at
// `issued_at` (whole seconds) signs.
std::string ClaimsPayload(const SessionsInfoMap& sessions, const std::string& username, util::TimePoint expiry,
                          int64_t issued_at);
// Signs and encrypts `payload` with the settings' key pair and remembers the token. Throws TokenError.
AuthToken IssueToken(const std::string& payload);

// Outcome of a validation: claims and entry as far as they were found, and the failure text if any.
struct TokenValidation {
  std::shared_ptr<const SorvaneJWTClaims> claims;
  std::optional<DBSessionInfo> entry;
  std::string error;
  bool ok() const { return error.empty(); }
};

// Checks `token` for the request's database; on success the decoded claims (with the request's own
// entries merged in) become the request's claims, shared with the map of validated tokens unless the merge
// changed them.
TokenValidation Validate(std::string_view token, SorvaneReqContext& request, util::TimePoint now = Now());

}  // namespace models
