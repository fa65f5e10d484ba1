#pragma once
// What the Thrift chain's steps share: how a failure of their work is answered and logged. Each step acts
// before the rest of the chain (web::BeforeNext).
#include <exception>
#include <string>
#include <string_view>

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

// The reason of a refused call for its log line. The runtime's messages may quote a whole value of the call
// (a number of any length), so only its start is kept.
inline std::string RefusalReason(const std::exception& error) {
  constexpr size_t kMaxReasonBytes = 200;
  std::string_view reason = error.what();
  if (reason.size() <= kMaxReasonBytes) return std::string(reason);
  return std::string(reason.substr(0, kMaxReasonBytes)) + "...";
}

}  // namespace middlewares
