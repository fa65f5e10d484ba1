#pragma once
// One RSA key pair for the tests, generated once per test binary and put into the settings.
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "config/settings.h"

namespace testing_support {

inline config::RsaKey TestKey() {
  static config::RsaKey key(EVP_RSA_gen(2048), config::EvpPkeyDeleter{});
  return key;
}

inline config::Settings SettingsWithKey() {
  config::Settings settings;
  settings.JWTSigningKey = TestKey();
  return settings;
}

}  // namespace testing_support
