#include "models/request_context.h"

namespace models {

const std::shared_ptr<const SorvaneJWTClaims>& NoClaims() {
  // One per thread: every request takes a count of it, and the I/O threads would otherwise pass its count around.
  thread_local const std::shared_ptr<const SorvaneJWTClaims> none = std::make_shared<const SorvaneJWTClaims>();
  return none;
}

SorvaneJWTClaims& SorvaneReqContext::MutableClaims() {
  if (!own_claims_ || own_claims_ != Claims) {
    own_claims_ = std::make_shared<SorvaneJWTClaims>(*Claims);
    Claims = own_claims_;
  }
  return *own_claims_;
}

SorvaneReqContext& RequestContext(web::Context& ctx) {
  SorvaneReqContext* request = ctx.Get<SorvaneReqContext>();
  if (request == nullptr) throw std::logic_error("request context missing: ExtendContext is not in the chain");
  return *request;
}

std::string GetDBNameFromParams(web::Context& ctx) {
  std::string from_path = ctx.Param("dbName");
  return from_path.empty() ? RequestContext(ctx).DBName : from_path;
}

}  // namespace models
