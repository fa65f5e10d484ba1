#pragma once
// The token's RSA key and the credential cipher key, read from their files.
#include <optional>
#include <string>

#include "config/settings.h"

namespace config {

// Each returns nothing on failure and puts the error's text into *error.

// The first PEM block of the file (any label) as a PKCS#1 RSA private key, else as a PKCS#8 key that must
// be an RSA key.
std::optional<RsaKey> getKeyFromFile(const std::string& path, std::string* error);

// A fresh RSA key pair of `bits` bits from the secure random source.
std::optional<RsaKey> GenerateRsaKey(int bits, std::string* error);

// The file's content trimmed of white space; must be 32 bytes. The empty path gives the empty key.
std::optional<std::string> getEncryptedCredentialsKey(const std::string& path, std::string* error);

}  // namespace config
