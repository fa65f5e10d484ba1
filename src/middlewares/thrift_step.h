#pragma once
// What the Thrift chain's steps share: how a failure of their work is answered. Each step acts before the rest
// of the chain (web::BeforeNext).
#include <exception>

#include "web/context.h"

namespace middlewares {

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
