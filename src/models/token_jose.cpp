/*
 * Signs a payload and encrypts the compact result, and undoes both layers in the opposite order.
 * Either direction starts by taking the settings' RSA key as a JWK that belongs to the calling
 * thread. Making a token reports trouble by throwing TokenError; opening one returns the stage
 * that failed, though a key that cannot be converted throws there too. The library's objects sit
 * in unique_ptr aliases, so an early return or a throw at a later step still releases them.
 */
#include "models/token_jose.h"

#include <cjose/cjose.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <memory>
#include <vector>

#include "config/settings.h"

namespace models {
namespace {

struct JwkRelease {
  void operator()(cjose_jwk_t* jwk) const { cjose_jwk_release(jwk); }
};
struct HeaderRelease {
  void operator()(cjose_header_t* header) const { cjose_header_release(header); }
};
struct JwsRelease {
  void operator()(cjose_jws_t* jws) const { cjose_jws_release(jws); }
};
struct JweRelease {
  void operator()(cjose_jwe_t* jwe) const { cjose_jwe_release(jwe); }
};
struct BnFree {
  void operator()(BIGNUM* bn) const { BN_free(bn); }
};
using Jwk = std::unique_ptr<cjose_jwk_t, JwkRelease>;
using Header = std::unique_ptr<cjose_header_t, HeaderRelease>;
using Jws = std::unique_ptr<cjose_jws_t, JwsRelease>;
using Jwe = std::unique_ptr<cjose_jwe_t, JweRelease>;

// Building a std::string from a null pointer is undefined, so a fixed text stands in when the
// library left no message.
std::string ErrorText(const cjose_err& err) { return err.message ? err.message : "JOSE failure"; }

// The JOSE library aborts the process (an assertion) on base64url text that stops one character into a group
// of four, as padding in such a place makes it: a token is read only when each of its dot-separated parts is
// base64url text without padding of a length that can be whole.
bool PartsAreBase64url(std::string_view compact) {
  for (;;) {
    const size_t dot = compact.find('.');
    const std::string_view part = compact.substr(0, dot);
    // Four characters carry three bytes, so a remainder of 2 or 3 ends in one or two bytes, while
    // a remainder of 1 holds six bits, less than a byte. A part of 6 characters passes and one of
    // 5 does not; an empty part passes, and the number of parts is not checked here.
    if (part.size() % 4 == 1) return false;
    for (char c : part)
      if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
        return false;
    if (dot == std::string_view::npos) return true;
    compact.remove_prefix(dot + 1);
  }
}

// Gives the number as big-endian bytes without leading zeros: an exponent of 65537 becomes the
// three bytes 1, 0, 1.
std::vector<uint8_t> BigNumParam(EVP_PKEY* key, const char* name) {
  // Must start as null: OpenSSL then allocates the number, and it is ours to free.
  BIGNUM* raw = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &raw) != 1) throw TokenError(std::string("RSA key lacks ") + name);
  std::unique_ptr<BIGNUM, BnFree> bn(raw);
  std::vector<uint8_t> bytes(BN_num_bytes(bn.get()));
  BN_bn2bin(bn.get(), bytes.data());
  return bytes;
}

// Needs the whole private key with its CRT values. A public key gets through e and n, then throws
// at d.
Jwk JwkFromKey(EVP_PKEY* key) {
  if (key == nullptr || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) throw TokenError("no RSA key pair for tokens");
  auto e = BigNumParam(key, OSSL_PKEY_PARAM_RSA_E), n = BigNumParam(key, OSSL_PKEY_PARAM_RSA_N),
       d = BigNumParam(key, OSSL_PKEY_PARAM_RSA_D), p = BigNumParam(key, OSSL_PKEY_PARAM_RSA_FACTOR1),
       q = BigNumParam(key, OSSL_PKEY_PARAM_RSA_FACTOR2), dp = BigNumParam(key, OSSL_PKEY_PARAM_RSA_EXPONENT1),
       dq = BigNumParam(key, OSSL_PKEY_PARAM_RSA_EXPONENT2), qi = BigNumParam(key, OSSL_PKEY_PARAM_RSA_COEFFICIENT1);
  // The spec only points into the vectors above, so they must live until the create call returns.
  // Its members are matched by position, each pointer followed by its length.
  cjose_jwk_rsa_keyspec spec{e.data(), e.size(), n.data(),  n.size(),  d.data(),  d.size(),  p.data(),  p.size(),
                             q.data(), q.size(), dp.data(), dp.size(), dq.data(), dq.size(), qi.data(), qi.size()};
  cjose_err err{};
  Jwk jwk(cjose_jwk_create_RSA_spec(&spec, &err));
  if (!jwk) throw TokenError(ErrorText(err));
  return jwk;
}

// The settings' key pair as a JWK, converted once per thread (cjose keeps an unguarded reference count).
const cjose_jwk_t* TokenKey() {
  struct Cache {
    config::RsaKey source;
    Jwk jwk;
  };
  thread_local Cache cache;
  const config::RsaKey& key = config::Get().JWTSigningKey;
  // Comparing the key held beside the JWK with the current one notices a key pair replaced in the
  // settings.
  if (!cache.jwk || cache.source != key) {
    // Converted before the source is recorded: if this throws, the cache is unchanged and the next
    // call tries again.
    cache.jwk = JwkFromKey(key.get());
    cache.source = key;
  }
  // Borrowed by the caller: valid until this thread calls again after the settings' key has
  // changed, or until the thread ends.
  return cache.jwk.get();
}

Header NewHeader(std::initializer_list<std::pair<const char*, const char*>> members) {
  cjose_err err{};
  Header header(cjose_header_new(&err));
  if (!header) throw TokenError(ErrorText(err));
  for (const auto& [name, value] : members)
    if (!cjose_header_set(header.get(), name, value, &err)) throw TokenError(ErrorText(err));
  return header;
}

bool HeaderIs(cjose_header_t* header, const char* name, const char* expected) {
  cjose_err err{};
  const char* value = cjose_header_get(header, name, &err);
  // The string_view makes this a comparison of characters; two bare pointers would be compared by
  // address. An absent member counts as a mismatch.
  return value != nullptr && std::string_view(value) == expected;
}

}  // namespace

std::string SignAndEncrypt(std::string_view payload) {
  const cjose_jwk_t* key = TokenKey();
  cjose_err err{};

  Header jws_header = NewHeader({{CJOSE_HDR_ALG, CJOSE_HDR_ALG_PS256}, {"typ", "JWT"}});
  Jws jws(
      cjose_jws_sign(key, jws_header.get(), reinterpret_cast<const uint8_t*>(payload.data()), payload.size(), &err));
  if (!jws) throw TokenError(ErrorText(err));
  // This text belongs to `jws`, so it is not freed here and `jws` must live until the encryption
  // below has read it.
  const char* signed_text = nullptr;
  if (!cjose_jws_export(jws.get(), &signed_text, &err)) throw TokenError(ErrorText(err));

  Header jwe_header = NewHeader({{CJOSE_HDR_ALG, CJOSE_HDR_ALG_RSA_OAEP}, {CJOSE_HDR_ENC, CJOSE_HDR_ENC_A256GCM}});
  std::string_view inner(signed_text);
  Jwe jwe(cjose_jwe_encrypt(key, jwe_header.get(), reinterpret_cast<const uint8_t*>(inner.data()), inner.size(), &err));
  if (!jwe) throw TokenError(ErrorText(err));
  char* compact = cjose_jwe_export(jwe.get(), &err);
  if (compact == nullptr) throw TokenError(ErrorText(err));
  std::string token(compact);
  // Unlike the exported JWS, this text is the caller's, and it goes back through the deallocator
  // the library is set up with.
  cjose_get_dealloc()(compact);
  return token;
}

OpenedToken DecryptAndVerify(std::string_view token) {
  const cjose_jwk_t* key = TokenKey();
  cjose_err err{};
  if (!PartsAreBase64url(token)) return {OpenFailure::ParseJWE, {}};

  Jwe jwe(cjose_jwe_import(token.data(), token.size(), &err));
  // The token's own header names its algorithms, so they are held to the expected pair before any
  // decryption. The null test comes first because the header is read through `jwe`.
  if (!jwe || !HeaderIs(cjose_jwe_get_protected(jwe.get()), CJOSE_HDR_ALG, CJOSE_HDR_ALG_RSA_OAEP) ||
      !HeaderIs(cjose_jwe_get_protected(jwe.get()), CJOSE_HDR_ENC, CJOSE_HDR_ENC_A256GCM))
    return {OpenFailure::ParseJWE, {}};

  size_t inner_size = 0;
  std::unique_ptr<uint8_t, cjose_dealloc_fn_t> inner(cjose_jwe_decrypt(jwe.get(), key, &inner_size, &err),
                                                     cjose_get_dealloc());
  if (!inner) return {OpenFailure::Decrypt, {}};

  // Decryption shows only that the sender had the public key, so the inner text gets the same
  // check before the library parses it. It has no terminating zero, hence the explicit size.
  if (!PartsAreBase64url({reinterpret_cast<const char*>(inner.get()), inner_size})) return {OpenFailure::ParseJWS, {}};
  Jws jws(cjose_jws_import(reinterpret_cast<const char*>(inner.get()), inner_size, &err));
  if (!jws || !HeaderIs(cjose_jws_get_protected(jws.get()), CJOSE_HDR_ALG, CJOSE_HDR_ALG_PS256))
    return {OpenFailure::ParseJWS, {}};
  // No content is returned before the signature has been verified with the same key.
  if (!cjose_jws_verify(jws.get(), key, &err)) return {OpenFailure::Verify, {}};

  uint8_t* content = nullptr;
  size_t content_size = 0;
  if (!cjose_jws_get_plaintext(jws.get(), &content, &content_size, &err)) return {OpenFailure::Verify, {}};
  // `content` points into `jws`, so it is copied before `jws` is released on return.
  return {OpenFailure::None, std::string(reinterpret_cast<const char*>(content), content_size)};
}

}  // namespace models
