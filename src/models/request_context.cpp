#include "models/request_context.h"

namespace models {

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
