#include "middlewares/thrift_extend.h"

#include <exception>

#include "config/settings.h"
#include "config/value_spellings.h"
#include "middlewares/thrift_content_type.h"
#include "middlewares/thrift_step.h"
#include "models/thrift_req_context.h"
#include "common/log.h"
#include "web/server.h"
#include "web/steps.h"

namespace middlewares {
namespace {

// Development mode: the operation when the call arrives, and its duration once the answer has gone out.
void TraceDuration(web::Context& ctx, const models::ThriftReqContext& call, models::SorvaneReqContext& base) {
  util::log::Info("Thrift Method " + call.GetThriftMethod() + " for request " + base.Fingerprint);
  base.RequestTime = models::Now();
  const auto start = std::chrono::steady_clock::now();
  ctx.Res().after_send.push_back([start, fingerprint = base.Fingerprint] {
    const auto elapsed = std::chrono::duration_cast<config::Duration>(std::chrono::steady_clock::now() - start);
    util::log::Info("Duration of " + config::FormatDuration(elapsed) + " for request " + fingerprint);
  });
}

// A call may be as large as any request body the server takes: the web layer's bound is the one limit of
// every read of the call, never the Thrift runtime's default.
const uint64_t kMaxCallBytes = web::ServerOptions{}.max_body_bytes;

// The call's message header and session; a call that cannot be read is logged with the reason.
std::shared_ptr<models::ThriftReqContext> ReadCall(web::Context& ctx) {
  try {
    return models::ThriftReqContext::New(ctx, useBinaryThrift(ctx), kMaxCallBytes);
  } catch (const std::exception& e) {
    util::log::Error("Could not read thrift call: " + RefusalReason(e));
    throw;
  }
}

bool ExtendThriftContext(web::Context& ctx) {
  std::shared_ptr<models::ThriftReqContext> call = OrInternalServerError([&] { return ReadCall(ctx); });
  const config::Settings& settings = config::Get();
  models::SorvaneReqContext& base = call->Base();
  if (call->GetSessionID() == settings.SubstituteSessionID) base.UsesTokenAuth = true;
  base.Claims = std::make_shared<models::SorvaneJWTClaims>();
  if (settings.Development) TraceDuration(ctx, *call, base);
  ctx.Set(std::move(call));
  return true;
}

}  // namespace

web::Handler ThriftExtend(web::Handler next) { return web::BeforeNext(std::move(next), ExtendThriftContext); }

}  // namespace middlewares
