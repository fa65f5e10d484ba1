// A multipart/form-data body as the form binder reads it: any bytes give a form or an error, never a crash,
// and a form never holds more parts than the reader allows.
#include <string>

#include "fuzz_support.h"
#include "web/multipart_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string error;
  auto values = web::ParseMultipartValues(fuzz::Bytes(data, size), "multipart/form-data; boundary=b", &error);
  if (values)
    fuzz::Expect(values->size() <= web::FormLimits{}.max_parts, "more parts than the reader allows");
  else
    fuzz::Expect(!error.empty(), "a refused form without a reason");
  return 0;
}
