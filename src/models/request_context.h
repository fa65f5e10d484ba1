#pragma once
// The server's own state of one request, kept on the framework context by ExtendContext.
#include <memory>
#include <optional>
#include <string>

#include "models/claims.h"
#include "models/token_cache.h"
#include "web/context.h"

namespace models {

// Claims with nothing in them, shared by the requests of a thread that have none of their own.
const std::shared_ptr<const SorvaneJWTClaims>& NoClaims();

struct SorvaneReqContext {
  // The request's claims: empty at first, the decoded ones after a successful validation. They may be shared
  // with the map of validated tokens and other requests: a step that changes them does so through MutableClaims.
  std::shared_ptr<const SorvaneJWTClaims> Claims = NoClaims();
  std::string Fingerprint;     // random version-4 UUID, 36-character text form
  bool UsesTokenAuth = false;  // the request carries the auth cookie (any value)
  std::optional<util::TimePoint> RequestTime;
  std::string DBName;  // the request's database, from the Referer's path
  // The digest of the last token validated for this request: it stands for the token's bytes where a later step
  // needs to tell tokens apart, without hashing them again.
  std::optional<TokenDigest> ValidatedDigest;

  // The request's claims to change: its own copy, made on the first change.
  SorvaneJWTClaims& MutableClaims();

 private:
  std::shared_ptr<SorvaneJWTClaims> own_claims_;  // the copy MutableClaims made, while it is still `Claims`
};

// The request context that ExtendContext stored; throws (answered 500) when it is missing.
SorvaneReqContext& RequestContext(web::Context& ctx);

// The path parameter "dbName" when present and not empty, else the request's database.
std::string GetDBNameFromParams(web::Context& ctx);

}  // namespace models
