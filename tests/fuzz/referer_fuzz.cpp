// The Referer header as the request context reads it: the URL parser and the database named by its path.
// A Referer that does not parse is answered 400; one that parses must also give its text forms.
#include "common/url.h"
#include "frontend/db_context.h"
#include "fuzz_support.h"
#include "middlewares/extend_context.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::UseSettingsQuietly();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::Bytes(data, size);
  fuzz::Exchange exchange;
  exchange.request.headers.Add("Referer", text);
  try {
    middlewares::NewSorvaneReqContext(exchange.ctx);
  } catch (const web::HttpError& error) {
    fuzz::Expect(error.Status() == 400, "a bad Referer is not answered 400");
    return 0;
  }
  std::string error;
  std::optional<util::Url> url = util::Url::Parse(text, &error);
  fuzz::Expect(url.has_value(), "the parser disagrees with itself");
  url->String();
  url->Redacted();
  url->Hostname();
  url->Port();
  util::RedactPassword(text);
  util::URLPathExtractDBContext(url->path);
  return 0;
}
