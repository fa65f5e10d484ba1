// The auth-token reader with the fixed key of tests/fuzz/token_key.pem. First byte even: the rest is a token
// (random bytes, and mutations of the real tokens in the seeds). Odd: the rest is the signed content of a
// token made with the key, so that the claims reader sees what lies behind the JOSE layers.
#include <string>

#include "fuzz_support.h"
#include "models/auth_token.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::UseSettingsQuietly(fuzz::SettingsWithFixedTokenKey());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string token(fuzz::Bytes(data + 1, size - 1));
  if (data[0] % 2 == 1) token = models::SignAndEncrypt(token);
  for (const char* database : {"", "velmar"}) {
    models::SorvaneReqContext request;
    request.DBName = database;
    models::TokenValidation result = models::Validate(token, request);
    fuzz::Expect(result.ok() == (request.Claims == result.claims), "claims taken from a token that failed");
  }
  return 0;
}
