#pragma once
// Reads the user name out of a SAML 2.0 response of the HTTP-POST binding (base64 of the response XML).
// The response is not verified here: the database server authenticates it.
#include <cstddef>
#include <string>
#include <string_view>

namespace util {

// Decoded responses above this size are refused.
inline constexpr size_t kMaxSAMLResponseBytes = 1 << 20;

struct SAMLNameID {
  std::string name_id;
  std::string error;
  bool ok() const { return error.empty(); }
};

// The NameID of the Subject of the response's Assertion (elements found by local name). The XML comes
// from an unauthenticated request: no DTD, no entities and no network are ever used, and a response that
// declares a document type is refused before anything in it is read.
SAMLNameID ReadSAMLNameID(std::string_view base64_response);

}  // namespace util
