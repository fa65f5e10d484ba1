/*
 * Classifies a request by its Content-Type values, compared byte for byte, so letter case counts.
 */
#include "middlewares/thrift_content_type.h"

#include <string_view>

namespace middlewares {

bool SkipNonThrift(web::Context& ctx) {
  for (std::string_view value : ctx.Req().headers.Values("Content-Type")) {
    // A prefix test, so subtypes and parameters pass: "application/vnd.apache.thrift.binary; x=1"
    // is a Thrift call here, though not a binary one below.
    if (value.starts_with("application/vnd.apache.thrift") || value.starts_with("application/x-thrift")) return false;
  }
  return true;
}

bool useBinaryThrift(web::Context& ctx) {
  for (std::string_view value : ctx.Req().headers.Values("Content-Type")) {
    if (value == "application/vnd.apache.thrift.binary") return true;
  }
  return false;
}

}  // namespace middlewares
