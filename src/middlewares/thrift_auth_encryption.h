#pragma once
#include "models/thrift_req_context.h"
#include "web/context.h"

namespace middlewares {

// With encrypted credentials on, decrypts user, password and database name of a `connect` call and writes
// them back into the message; any field that does not decrypt ends the call with 500.
web::Handler ThriftAuthEncryption(web::Handler next);

// Decrypts the three login fields and rewrites the body with them. Throws after logging which field failed.
void rewriteBodyThriftCredentials(models::ThriftReqContext& call);

}  // namespace middlewares
