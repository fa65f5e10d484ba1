#pragma once
// The two JOSE layers of the auth token: a JWS (PS256, "typ" "JWT") inside a JWE (RSA-OAEP, A256GCM),
// both with the one RSA key pair of the settings. Other algorithms are refused.
#include <stdexcept>
#include <string>
#include <string_view>

namespace models {

// A token could not be made; carries the JOSE library's text.
class TokenError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Signs `payload`, then encrypts the compact JWS. Throws TokenError.
std::string SignAndEncrypt(std::string_view payload);

// How far opening a token got.
enum class OpenFailure { None, ParseJWE, Decrypt, ParseJWS, Verify };

struct OpenedToken {
  OpenFailure failure = OpenFailure::None;
  std::string payload;  // the signed content, when failure is None
};

OpenedToken DecryptAndVerify(std::string_view token);

}  // namespace models
