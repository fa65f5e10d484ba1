// The SAML response reader as the /saml-post route uses it: the posted "SAMLResponse" value (first byte even;
// base64 that providers cut into lines, whose breaks the route drops first) or the response XML itself (odd;
// encoded here, so that mutations reach the XML parser). Any bytes give a user name (none for an encrypted
// subject) or an error, never both, never a crash, a hang or memory beyond the bound.
#include <algorithm>
#include <string>

#include "db_thrift_client/wire.h"
#include "fuzz_support.h"
#include "models/saml_response.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string posted(fuzz::Bytes(data + 1, size - 1));
  if (data[0] % 2 == 0) {
    posted.erase(std::remove_if(posted.begin(), posted.end(), [](char c) { return c == '\r' || c == '\n'; }),
                 posted.end());
  } else {
    posted = velmar::wire::Base64Encode(posted);
  }
  const util::SAMLResponse read = util::ReadSAMLResponse(posted);
  fuzz::Expect(read.ok() || read.name_id.empty(), "a user name and an error together");
  return 0;
}
