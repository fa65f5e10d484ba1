#pragma once
// Reads a SAML 2.0 response of the HTTP-POST binding (base64 of the response XML) far enough to know whether
// it is worth handing to the database server. The response is not verified here: the database server
// authenticates it (and decrypts an encrypted assertion).
#include <cstddef>
#include <string>
#include <string_view>

namespace util {

// Decoded responses above this size are refused.
inline constexpr size_t kMaxSAMLResponseBytes = 1 << 20;

struct SAMLResponse {
  std::string name_id;  // empty when the assertion, or its subject's identifier, is encrypted
  std::string error;
  bool ok() const { return error.empty(); }
};

// A response passes when its Status (if any) is Success and it carries an Assertion whose Subject names
// someone, an EncryptedAssertion, or an Assertion whose Subject holds an EncryptedID (elements found by
// local name). A provider's failure comes back as an error naming its status codes and message. The XML
// comes from an unauthenticated request: no DTD, no entities and no network are ever used, and a response
// that declares a document type is refused before anything in it is read.
SAMLResponse ReadSAMLResponse(std::string_view base64_response);

}  // namespace util
