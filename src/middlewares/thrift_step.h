#pragma once
// Builds the handler of a Thrift chain step from a coroutine that receives the next handler.
#include <exception>
#include <memory>
#include <utility>

#include "web/context.h"

namespace middlewares {

using NextHandler = std::shared_ptr<const web::Handler>;
using ThriftStep = web::Task<> (*)(NextHandler next, web::Context& ctx);

// The next handler is held by a shared pointer, which each running step keeps alive.
inline web::Handler WrapThriftStep(web::Handler next, ThriftStep step) {
  auto shared_next = std::make_shared<const web::Handler>(std::move(next));
  return [shared_next, step](web::Context& ctx) { return step(shared_next, ctx); };
}

// Runs `work`; a failure ends the call with the server's plain 500 answer. It is an expected outcome of bad
// input, so it leaves as an HTTP error and not as a crash.
template <class Work>
decltype(auto) OrInternalServerError(Work&& work) {
  try {
    return work();
  } catch (const web::HttpError&) {
    throw;
  } catch (const std::exception&) {
    throw web::HttpError(500, "Internal Server Error");
  }
}

}  // namespace middlewares
