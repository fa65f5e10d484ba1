#include "models/request_context.h"

#include <cstdio>

namespace models {

std::string SorvaneReqContext::FingerprintText() const {
  char text[37];
  const auto& b = Fingerprint;
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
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
