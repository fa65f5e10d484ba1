/*
 * Limits framing to the same origin and tells browsers to insist on HTTPS.
 */
#include "request/secure_headers.h"

namespace util {

void SetSecureResponseHeaders(web::Response& response) {
  response.headers.Set("X-Frame-Options", "SAMEORIGIN");
  response.headers.Set("Strict-Transport-Security", "max-age=63072000;");  // two years
}

}  // namespace util
