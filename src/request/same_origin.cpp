/*
 * Answers whether a request's Origin header equals its own scheme and host.
 */
#include "request/same_origin.h"

namespace util {

bool ReqIsSameOrigin(const web::Request& request) {
  auto origin = request.headers.Get("Origin");
  return origin && *origin == request.Scheme() + "://" + request.Host();
}

}  // namespace util
