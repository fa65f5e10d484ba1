/*
 * Packs a map of text values into one cookie value, unpacks it, and keeps the map on the request
 * between steps. Encoding goes from JSON to ciphertext behind a random IV, then adds a MAC over
 * both and turns it all into base64url; decoding checks the MAC before it decrypts. The
 * request-level functions reach the map through one loader, which returns a reference, so a change
 * is seen by later steps at once. It reaches the browser only when the session is saved. Without
 * the cookie store keys nothing is decoded or saved.
 */
#include "request/cookie_session.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <array>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "common/base64.h"
#include "request/cookies.h"

namespace util {
namespace {

// The bytes under the base64url text are the IV, the ciphertext and the MAC, in that order: 16 + n
// + 32.
constexpr std::size_t kIVBytes = 16;
constexpr std::size_t kMACBytes = 32;

const unsigned char* Bytes(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

// AES-256-CTR is its own inverse: the same call encrypts and decrypts.
std::string AesCtr(std::string_view key, std::string_view iv, std::string_view input) {
  // OpenSSL takes bare pointers and reads 32 key bytes and 16 IV bytes whatever the strings'
  // lengths, so a shorter one would be read past its end.
  if (key.size() != 32 || iv.size() != kIVBytes) throw std::runtime_error("cookie session: bad key or IV size");
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> cipher(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  // Counter mode adds no padding: the output is as long as the input, and there is no final block
  // to collect.
  std::string output(input.size(), '\0');
  int written = 0;
  if (!cipher || EVP_EncryptInit_ex(cipher.get(), EVP_aes_256_ctr(), nullptr, Bytes(key), Bytes(iv)) != 1 ||
      EVP_EncryptUpdate(cipher.get(), reinterpret_cast<unsigned char*>(output.data()), &written, Bytes(input),
                        static_cast<int>(input.size())) != 1)
    throw std::runtime_error("cookie session: cipher failed");
  return output;
}

// Binds the cookie's name into the signature, so a value cannot be moved to another cookie.
std::string Mac(std::string_view key, std::string_view cookie_name, std::string_view sealed) {
  // `sealed` holds the IV as well as the ciphertext, so a change to either one alters the MAC.
  std::string message;
  message.append(cookie_name).append("|").append(sealed);
  std::array<unsigned char, kMACBytes> mac{};
  unsigned int length = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), Bytes(message), message.size(), mac.data(),
           &length) == nullptr)
    throw std::runtime_error("cookie session: signing failed");
  return std::string(reinterpret_cast<const char*>(mac.data()), length);
}

struct RequestSession {
  ServersJSONSession session;
};

}  // namespace

std::string EncodeCookieSession(std::string_view cookie_name, const SessionValues& values,
                                const config::CookieStoreKeys& keys) {
  // Each call needs a fresh IV: two texts under the same key and IV would share a keystream, and
  // their XOR would show through. The same values therefore encode differently each time.
  std::string iv(kIVBytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(iv.data()), static_cast<int>(iv.size())) != 1)
    throw std::runtime_error("cookie session: the secure random source failed");
  // Arbitrary bytes may come from the query string: replace what is not UTF-8 rather than fail.
  std::string plain = nlohmann::json(values).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string sealed = iv + AesCtr(keys.BlockKey, iv, plain);
  std::string value = Base64URLEncode(sealed + Mac(keys.HashKey, cookie_name, sealed));
  // The bound is on the encoded text. 4096 characters hold 3072 bytes, and less the 48 of IV and
  // MAC that leaves 3024 for the JSON.
  if (value.size() > kMaxCookieSessionBytes) throw std::runtime_error("cookie session: the values are too large");
  return value;
}

std::optional<SessionValues> DecodeCookieSession(std::string_view cookie_name, std::string_view cookie_value,
                                                 const config::CookieStoreKeys& keys) {
  if (cookie_value.size() > kMaxCookieSessionBytes) return std::nullopt;
  std::optional<std::string> raw = Base64URLDecode(cookie_value);
  // Keeps the subtraction below from wrapping around. Exactly 48 bytes, an empty ciphertext, gets
  // past here, but its empty text is no JSON object.
  if (!raw || raw->size() < kIVBytes + kMACBytes) return std::nullopt;
  // Of 60 bytes, the first 28 are sealed (16 of IV, 12 of ciphertext) and the last 32 are the MAC.
  std::string_view sealed = std::string_view(*raw).substr(0, raw->size() - kMACBytes);
  std::string_view mac = std::string_view(*raw).substr(sealed.size());
  std::string expected = Mac(keys.HashKey, cookie_name, sealed);
  // CRYPTO_memcmp takes the same time wherever the bytes differ, so the timing does not tell how
  // many matched.
  if (CRYPTO_memcmp(expected.data(), mac.data(), kMACBytes) != 0) return std::nullopt;
  std::string plain = AesCtr(keys.BlockKey, sealed.substr(0, kIVBytes), sealed.substr(kIVBytes));
  nlohmann::json document = nlohmann::json::parse(plain, nullptr, /*allow_exceptions=*/false);
  // A failed parse gives a discarded value, which is no object either, so this one test covers
  // both.
  if (!document.is_object()) return std::nullopt;
  SessionValues values;
  for (const auto& [name, value] : document.items()) {
    if (!value.is_string()) return std::nullopt;
    values[name] = value.get<std::string>();
  }
  return values;
}

ServersJSONSession& LoadServersJSONSession(web::Context& ctx) {
  if (RequestSession* loaded = ctx.Get<RequestSession>()) return loaded->session;
  auto loaded = std::make_shared<RequestSession>();
  const auto& keys = config::Get().QueryParamCookieStore;
  if (std::optional<std::string> cookie = ctx.Req().CookieValue(kServersJSONCookie)) {
    // With no keys configured, a cookie that is present counts as undecodable. With no cookie at
    // all the session is just empty and the flag stays false.
    std::optional<SessionValues> values = keys ? DecodeCookieSession(kServersJSONCookie, *cookie, *keys) : std::nullopt;
    if (values) {
      loaded->session.values = std::move(*values);
    } else {
      loaded->session.undecodable = true;
    }
  }
  // The context shares ownership, which keeps the returned reference valid after `loaded` goes out
  // of scope.
  ctx.Set(loaded);
  return loaded->session;
}

bool SaveServersJSONSession(web::Context& ctx) {
  const auto& keys = config::Get().QueryParamCookieStore;
  if (!keys) return false;
  web::Cookie cookie;
  cookie.name = kServersJSONCookie;
  cookie.path = "/";
  cookie.http_only = true;
  try {
    cookie.value = EncodeCookieSession(kServersJSONCookie, LoadServersJSONSession(ctx).values, *keys);
  } catch (const std::exception&) {
    return false;
  }
  ctx.SetCookie(cookie);
  return true;
}

void StoreServersJSONValues(web::Context& ctx, const std::function<std::string(const std::string&)>& value_of) {
  ServersJSONSession& session = LoadServersJSONSession(ctx);
  if (session.undecodable) {
    // Deleted although a save follows, because a failed save would otherwise leave the unreadable
    // cookie in the browser.
    DeleteHTTPOnlyCookie(ctx, kServersJSONCookie);
    // This clears the flag too, so a second call in the same request keeps what the first one
    // stored.
    session = ServersJSONSession{};
  }
  for (const std::string& name : config::Get().QueryParamKeys) {
    std::string value = value_of(name);
    // An empty value does not erase: a name stored earlier keeps its old text when `value_of` now
    // gives "".
    if (!value.empty()) session.values[name] = std::move(value);
  }
  SaveServersJSONSession(ctx);
}

}  // namespace util
