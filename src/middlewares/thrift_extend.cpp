#include "middlewares/thrift_extend.h"

#include <exception>

#include <thrift/Thrift.h>

#include "common/log.h"
#include "config/settings.h"
#include "config/value_spellings.h"
#include "middlewares/thrift_content_type.h"
#include "middlewares/thrift_step.h"
#include "models/thrift_req_context.h"
#include "web/server.h"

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

// The call's message header and session; a call that cannot be read is logged with the reason and answered
// 500. A failure of the body itself (too large, broken framing, no room in the budget, a lost client) is
// answered as the body's own.
web::Task<std::shared_ptr<models::ThriftReqContext>> ReadCall(web::Context& ctx) {
  std::string refusal;
  try {
    auto call = co_await models::ThriftReqContext::New(ctx, useBinaryThrift(ctx), kMaxCallBytes);
    // The login fields of a `connect` are rewritten: the whole message is needed.
    if (config::Get().EncryptedCredentials && call->GetThriftMethod() == "connect") co_await call->ReadWhole();
    co_return call;
  } catch (const apache::thrift::TException& e) {
    refusal = RefusalReason(e);
  } catch (const models::ThriftCallError& e) {
    refusal = RefusalReason(e);
  }
  util::log::Error("Could not read thrift call: " + refusal);
  throw web::HttpError(500, "Internal Server Error");
}

web::Task<> ExtendThriftContext(web::Context& ctx) {
  std::shared_ptr<models::ThriftReqContext> call = co_await ReadCall(ctx);
  const config::Settings& settings = config::Get();
  models::SorvaneReqContext& base = call->Base();
  if (call->GetSessionID() == settings.SubstituteSessionID) base.UsesTokenAuth = true;
  base.Claims = models::NoClaims();
  if (settings.Development) TraceDuration(ctx, *call, base);
  ctx.Set(std::move(call));
}

}  // namespace

web::Handler ThriftExtend(web::Handler next) {
  return [next = std::move(next)](web::Context& ctx) -> web::Task<> {
    co_await ExtendThriftContext(ctx);
    co_await next(ctx);
  };
}

}  // namespace middlewares
