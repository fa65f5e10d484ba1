/*
 * Turns a hexadecimal credential back into its plain text with OpenSSL's AES-256-GCM. The key
 * length is checked first, then the text is decoded to bytes, which are split into nonce,
 * ciphertext and tag. Failed checks throw std::runtime_error, so a caller gets text only after the
 * tag has matched.
 */
#include "common/decrypt_string.h"

#include <memory>
#include <stdexcept>

#include <openssl/evp.h>

namespace util {
namespace {

constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
constexpr size_t kKeySize = 32;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string DecodeHex(std::string_view text) {
  if (text.size() % 2 != 0) throw std::runtime_error("encoding/hex: odd length hex string");
  std::string bytes(text.size() / 2, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    const int high = HexDigit(text[2 * i]);
    const int low = HexDigit(text[2 * i + 1]);
    if (high < 0 || low < 0) throw std::runtime_error("encoding/hex: invalid byte");
    // Each pair of digits gives one byte, the first digit being the high half: "4f" gives 4 << 4 |
    // 15, which is 79.
    bytes[i] = static_cast<char>(high << 4 | low);
  }
  return bytes;
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

}  // namespace

std::string DecryptString(std::string_view encrypted, std::string_view key) {
  if (key.size() != kKeySize) throw std::runtime_error("crypto/aes: invalid key size");
  const std::string bytes = DecodeHex(encrypted);
  if (bytes.size() < kNonceSize) throw std::runtime_error("ciphertext shorter than its nonce");
  if (bytes.size() < kNonceSize + kTagSize) throw std::runtime_error("cipher: message authentication failed");

  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const unsigned char* nonce = data;
  const unsigned char* ciphertext = data + kNonceSize;
  // The length checks above keep this from wrapping below zero: 28 bytes, the least allowed, give
  // an empty ciphertext, and 33 give 5.
  const int ciphertext_size = static_cast<int>(bytes.size() - kNonceSize - kTagSize);
  const unsigned char* tag = ciphertext + ciphertext_size;

  CipherContext cipher(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  std::string plain(static_cast<size_t>(ciphertext_size), '\0');
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  int written = 0, final_written = 0;
  // The chain stops at the first step that fails. The nonce length has to be set before the nonce
  // is loaded, and the tag before the final call, which compares it. `plain` is filled by then but
  // stays unverified until that call succeeds.
  const bool opened =
      cipher && EVP_DecryptInit_ex(cipher.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(cipher.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) == 1 &&
      EVP_DecryptInit_ex(cipher.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.data()), nonce) ==
          1 &&
      EVP_DecryptUpdate(cipher.get(), out, &written, ciphertext, ciphertext_size) == 1 &&
      EVP_CIPHER_CTX_ctrl(cipher.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize),
                          const_cast<unsigned char*>(tag)) == 1 &&
      EVP_DecryptFinal_ex(cipher.get(), out + written, &final_written) == 1;
  if (!opened) throw std::runtime_error("cipher: message authentication failed");
  plain.resize(static_cast<size_t>(written + final_written));
  return plain;
}

}  // namespace util
