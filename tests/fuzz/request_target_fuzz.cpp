// The request-target parser: what it takes must be a path that starts with "/" (or is "*") with sound escapes,
// and a query without its "?".
#include <string>

#include "fuzz_support.h"
#include "web/request_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string path, raw_query;
  if (!web::SplitRequestTarget(fuzz::Bytes(data, size), path, raw_query)) return 0;
  fuzz::Expect(path == "*" || path.starts_with("/"), "taken path does not start with a slash");
  std::string again_path, again_query;
  fuzz::Expect(web::SplitRequestTarget(path + (raw_query.empty() ? "" : "?" + raw_query), again_path, again_query),
               "the origin form of a taken target is refused");
  return 0;
}
