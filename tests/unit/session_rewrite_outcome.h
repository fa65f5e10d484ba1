#pragma once
// What putting a session identifier into a binary call leaves, for holding the splice to the value-by-value
// rewrite: the body sent on, or the failure (its kind and text) and whether the body was kept.
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <typeinfo>

#include "models/request_context.h"
#include "models/thrift_req_context.h"
#include "test_context.h"

namespace test_support {

enum class SessionRewrite { kAsTheServerDoes, kByCopyAlone };

inline std::string SessionRewriteOutcome(const std::string& body, const std::string& session, SessionRewrite rewrite,
                                         uint64_t bound) {
  web::Request request;
  web::Response response;
  NoStreamContext ctx{request, response};
  ctx.Set(std::make_shared<models::SorvaneReqContext>());
  request.body = body;
  std::shared_ptr<models::ThriftReqContext> call;
  try {
    call = RunToEnd(models::ThriftReqContext::New(ctx, true, bound));
  } catch (const std::exception& e) {
    return std::string("unread: ") + typeid(e).name() + ": " + e.what();
  }
  try {
    if (rewrite == SessionRewrite::kAsTheServerDoes) {
      call->SetSessionID(session);
    } else {
      call->SetSessionIDByCopy(session);
    }
  } catch (const std::exception& e) {
    return std::string("refused: ") + typeid(e).name() + ": " + e.what() +
           (request.body == body ? " (body kept)" : " (body changed)");
  }
  return "sent: " + request.body;
}

}  // namespace test_support
