#pragma once
#include <string>

#include "models/thrift_req_context.h"
#include "web/context.h"

namespace middlewares {

// Writes into field 1 the real session identifier that the auth cookie holds for the request's database
// ("INVALID_SESSION" without a cookie, empty when the token does not validate). Legacy calls without the
// cookie and the six operations without a session pass untouched; get_device_parameters always gets "".
web::Handler ThriftAuthorization(web::Handler next);

// Rewrites field 1; logs and throws on failure.
void rewriteBodyThriftSessionID(const std::string& session_id, models::ThriftReqContext& call);

}  // namespace middlewares
