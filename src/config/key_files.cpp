/*
 * Loads key material: an RSA private key from a PEM file or freshly generated, and a 32-byte
 * cipher key from a plain file. getKeyFromFile decodes the first PEM block, tries PKCS#1 through
 * ParsePkcs1 and falls back to PKCS#8, where it also checks that the key is RSA. OpenSSL reports
 * through a per-thread error queue, so failures here are turned into text or cleared.
 */
#include "config/key_files.h"

#include <openssl/bio.h>
#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cerrno>
#include <memory>

#include "common/files.h"

namespace config {
namespace {

std::string OpenSslError(const std::string& what) {
  // The earliest queued error is reported and the rest dropped, so none leaks into a later
  // message.
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return what;
  char buffer[256];
  ERR_error_string_n(code, buffer, sizeof buffer);
  return what + ": " + buffer;
}

RsaKey Wrap(EVP_PKEY* key) { return RsaKey(key, EvpPkeyDeleter()); }

// PKCS#1 RSAPrivateKey.
EVP_PKEY* ParsePkcs1(const unsigned char* der, long length) {
  EVP_PKEY* key = nullptr;
  OSSL_DECODER_CTX* decoder =
      OSSL_DECODER_CTX_new_for_pkey(&key, "DER", "type-specific", "RSA", EVP_PKEY_KEYPAIR, nullptr, nullptr);
  if (decoder == nullptr) return nullptr;
  size_t remaining = static_cast<size_t>(length);
  if (!OSSL_DECODER_from_data(decoder, &der, &remaining)) key = nullptr;
  OSSL_DECODER_CTX_free(decoder);
  // A failed try is normal for a PKCS#8 file; its errors must not show up in the fallback's
  // message.
  ERR_clear_error();
  return key;
}

}  // namespace

std::optional<RsaKey> getKeyFromFile(const std::string& path, std::string* error) {
  auto fail = [&](std::string reason) -> std::optional<RsaKey> {
    *error = std::move(reason);
    return std::nullopt;
  };
  auto content = util::ReadWholeFile(path, error);
  if (!content) return std::nullopt;
  const std::string& text = *content;

  // The BIO reads text in place without copying, so content has to outlive it.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), BIO_free);
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long length = 0;
  if (!PEM_read_bio(bio.get(), &name, &header, &data, &length)) {
    ERR_clear_error();
    return fail("no PEM block found in " + path);
  }
  OPENSSL_free(name);
  OPENSSL_free(header);
  std::unique_ptr<unsigned char, void (*)(unsigned char*)> der(data, [](unsigned char* p) { OPENSSL_free(p); });

  if (EVP_PKEY* key = ParsePkcs1(der.get(), length)) return Wrap(key);

  // d2i moves the pointer it is given, so a copy leaves der at the start of the buffer it must
  // free.
  const unsigned char* cursor = der.get();
  PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, length);
  if (info == nullptr) return fail(OpenSslError("failed to parse private key as PKCS#1 or PKCS#8"));
  EVP_PKEY* key = EVP_PKCS82PKEY(info);
  PKCS8_PRIV_KEY_INFO_free(info);
  if (key == nullptr) return fail(OpenSslError("failed to parse PKCS#8 private key"));
  // Owned before the type check, so a key of another type is freed on that return.
  RsaKey wrapped = Wrap(key);
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) return fail("Unable to cast key to RSA key");
  return wrapped;
}

std::optional<RsaKey> GenerateRsaKey(int bits, std::string* error) {
  EVP_PKEY* key = EVP_RSA_gen(static_cast<unsigned>(bits));
  if (key == nullptr) {
    *error = OpenSslError("RSA key generation failed");
    return std::nullopt;
  }
  return Wrap(key);
}

std::optional<std::string> getEncryptedCredentialsKey(const std::string& path, std::string* error) {
  if (path.empty()) return std::string();
  auto content = util::ReadWholeFile(path, error);
  if (!content) return std::nullopt;
  std::string key = std::move(*content);
  const char* blanks = " \t\n\r\v\f";
  size_t first = key.find_first_not_of(blanks);
  size_t last = key.find_last_not_of(blanks);
  key = first == std::string::npos ? "" : key.substr(first, last - first + 1);
  // 32 characters plus a newline pass after the trim; 31 characters give "Retrieved 248 bits".
  if (key.size() != 32) {
    *error =
        "encryption key must be 256 bits in length. Retrieved " + std::to_string(key.size() * 8) + " bits from file";
    return std::nullopt;
  }
  return key;
}

}  // namespace config
