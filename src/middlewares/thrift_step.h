#pragma once
// Builds the handler of a Thrift chain step from a function that acts before the rest of the chain.
#include <exception>
#include <utility>

#include "web/context.h"
#include "web/steps.h"

namespace middlewares {

// A step of the Thrift chain: it acts before the rest of the chain and says whether the chain goes on (false:
// it has answered).
using ThriftStep = bool (*)(web::Context& ctx);

inline web::Handler WrapThriftStep(web::Handler next, ThriftStep step) { return web::BeforeNext(std::move(next), step); }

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
