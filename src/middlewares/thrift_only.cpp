/*
 * Lets Thrift calls through to the next handler; for others it writes the answer itself and
 * returns false, which ends the request.
 */
#include "middlewares/thrift_only.h"

#include "middlewares/thrift_content_type.h"
#include "web/steps.h"

namespace middlewares {
namespace {

bool RefuseNonThrift(web::Context& ctx) {
  if (SkipNonThrift(ctx)) {
    ctx.String(406, "Thrift request not detected");
    return false;
  }
  return true;
}

}  // namespace

web::Handler ThriftOnly(web::Handler next) { return web::BeforeNext(std::move(next), RefuseNonThrift); }

}  // namespace middlewares
