/*
 * Turns configured certificate paths, suites, versions and curves into an OpenSSL server context.
 * ConfigureTls drives it: it loads the key pair, has the suite list checked for HTTP/2, translates
 * numeric ids through the tables here, and installs the ALPN choice and, if asked, client
 * certificate checks. The helpers hand failures back as text, and ConfigureTls passes that text to
 * util::log::Fatal. Ids without a name in the tables are left out of what OpenSSL is given.
 */
#include "web/tls_config.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "common/files.h"
#include "common/log.h"

namespace web {
namespace {

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using Bio = std::unique_ptr<BIO, BioFree>;

// Reads a whole file; the error in the usual "open <path>: <reason>" form.
std::optional<std::string> ReadWhole(const std::string& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // errno must be taken here, before another call can overwrite the reason the open failed.
    error = util::FileError("open", path, errno);
    return std::nullopt;
  }
  std::ostringstream content;
  // An empty file yields an empty string rather than an error; it is the PEM parsing that then
  // finds nothing.
  content << in.rdbuf();
  return content.str();
}

// The BIO reads the string's bytes in place without copying, so `bytes` must outlive it.
Bio MemoryBio(const std::string& bytes) { return Bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()))); }

// Certificate chain and key from PEM text; the error text, or nothing.
std::optional<std::string> UseKeyPair(SSL_CTX* ctx, const std::string& cert_pem, const std::string& key_pem) {
  Bio certs = MemoryBio(cert_pem);
  // The first certificate in the file is taken as the server's own; those after it become the
  // chain sent along with it.
  X509* leaf = PEM_read_bio_X509(certs.get(), nullptr, nullptr, nullptr);
  if (leaf == nullptr) return "tls: failed to find any PEM data in certificate input";
  bool used = SSL_CTX_use_certificate(ctx, leaf) == 1;
  // The context holds its own reference by now, so this one is released whether or not the call
  // succeeded.
  X509_free(leaf);
  if (!used) return "tls: failed to parse certificate";
  while (X509* extra = PEM_read_bio_X509(certs.get(), nullptr, nullptr, nullptr)) {
    // On success the context takes ownership of `extra`; only a refused certificate is still ours
    // to free.
    if (SSL_CTX_add_extra_chain_cert(ctx, extra) != 1) X509_free(extra);
  }
  // The loop ends with a failed read, which leaves an entry in the thread's error queue that a
  // later TLS call could take for its own.
  ERR_clear_error();
  Bio key_bio = MemoryBio(key_pem);
  EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr);
  if (key == nullptr) return "tls: failed to find any PEM data in key input";
  used = SSL_CTX_use_PrivateKey(ctx, key) == 1;
  EVP_PKEY_free(key);
  // The comparison is with the leaf set above, so the certificate has to be loaded before the key.
  if (!used || SSL_CTX_check_private_key(ctx) != 1) return "tls: private key does not match public key";
  return std::nullopt;
}

// Every CERTIFICATE block that parses; anything else is skipped.
X509_STORE* CertificatePool(const std::string& pem) {
  X509_STORE* store = X509_STORE_new();
  Bio bio = MemoryBio(pem);
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    if (PEM_read_bio(bio.get(), &name, &header, &data, &length) != 1) break;
    if (std::strcmp(name, "CERTIFICATE") == 0) {
      // d2i_X509 advances the pointer it is given; the copy keeps `data` at the start of the
      // allocation for OPENSSL_free.
      const unsigned char* cursor = data;
      if (X509* cert = d2i_X509(nullptr, &cursor, length)) {
        X509_STORE_add_cert(store, cert);
        // The store keeps its own reference.
        X509_free(cert);
      }
    }
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
  ERR_clear_error();
  return store;
}

int OpenSslVersion(uint16_t version) {
  switch (version) {
    case 0x0301: return TLS1_VERSION;
    case 0x0302: return TLS1_1_VERSION;
    case 0x0303: return TLS1_2_VERSION;
    case 0x0304: return TLS1_3_VERSION;
    default: return 0;  // the library's own bound
  }
}

// "h2" is the only protocol named: a client that offers it gets HTTP/2, any other is served HTTP/1.1 without
// an ALPN answer.
int SelectAlpn(SSL*, const unsigned char** out, unsigned char* out_length, const unsigned char* in,
               unsigned int in_length, void*) {
  static const unsigned char kHttp2[] = {'h', '2'};
  // The offer is a run of names, each behind a length byte. For 8 "http/1.1" 2 "h2", 12 bytes in
  // all, `i` goes from 0 to 9 and the match is at offset 10.
  for (unsigned i = 0; i < in_length;) {
    unsigned length = in[i];
    // A length that runs past the end stops the scan before memcmp could read beyond the buffer.
    if (i + 1 + length > in_length) break;
    if (length == sizeof kHttp2 && std::memcmp(in + i + 1, kHttp2, length) == 0) {
      *out = in + i + 1;
      *out_length = static_cast<unsigned char>(length);
      return SSL_TLSEXT_ERR_OK;
    }
    i += 1 + length;
  }
  return SSL_TLSEXT_ERR_NOACK;
}

// Suites that RFC 7540 appendix A prohibits, among those that have a name here.
bool ProhibitedForHttp2(uint16_t suite) {
  switch (suite) {
    case 0xc02f:
    case 0xc02b:
    case 0xc030:
    case 0xc02c:
    case 0xcca8:
    case 0xcca9:
    case 0x1301:
    case 0x1302:
    case 0x1303:
    case 0x5600: return false;
    default: return true;  // every other table entry, and 0
  }
}

}  // namespace

std::optional<SuiteName> OpenSslSuiteName(uint16_t suite) {
  static const std::map<uint16_t, SuiteName> kNames = {
      {0x0005, {"RC4-SHA"}},
      {0x000a, {"DES-CBC3-SHA"}},
      {0x002f, {"AES128-SHA"}},
      {0x0035, {"AES256-SHA"}},
      {0x003c, {"AES128-SHA256"}},
      {0x009c, {"AES128-GCM-SHA256"}},
      {0x009d, {"AES256-GCM-SHA384"}},
      {0xc007, {"ECDHE-ECDSA-RC4-SHA"}},
      {0xc009, {"ECDHE-ECDSA-AES128-SHA"}},
      {0xc00a, {"ECDHE-ECDSA-AES256-SHA"}},
      {0xc011, {"ECDHE-RSA-RC4-SHA"}},
      {0xc012, {"ECDHE-RSA-DES-CBC3-SHA"}},
      {0xc013, {"ECDHE-RSA-AES128-SHA"}},
      {0xc014, {"ECDHE-RSA-AES256-SHA"}},
      {0xc023, {"ECDHE-ECDSA-AES128-SHA256"}},
      {0xc027, {"ECDHE-RSA-AES128-SHA256"}},
      {0xc02f, {"ECDHE-RSA-AES128-GCM-SHA256"}},
      {0xc02b, {"ECDHE-ECDSA-AES128-GCM-SHA256"}},
      {0xc030, {"ECDHE-RSA-AES256-GCM-SHA384"}},
      {0xc02c, {"ECDHE-ECDSA-AES256-GCM-SHA384"}},
      {0xcca8, {"ECDHE-RSA-CHACHA20-POLY1305"}},
      {0xcca9, {"ECDHE-ECDSA-CHACHA20-POLY1305"}},
      {0x1301, {"TLS_AES_128_GCM_SHA256", true}},
      {0x1302, {"TLS_AES_256_GCM_SHA384", true}},
      {0x1303, {"TLS_CHACHA20_POLY1305_SHA256", true}},
  };
  auto it = kNames.find(suite);
  // Callers leave such a suite out of the list.
  if (it == kNames.end()) return std::nullopt;  // 0, and the fallback signal, which names no cipher
  return it->second;
}

std::string OpenSslGroupName(uint16_t curve) {
  switch (curve) {
    case 23: return "P-256";
    case 24: return "P-384";
    case 25: return "P-521";
    case 29: return "X25519";
    default: return "";
  }
}

// Checks a list in preference order and returns the first objection, or nothing. {0xc02f, 0x002f}
// passes; {0x002f, 0xc02f} fails at index 1; {0x1301} alone fails for want of 0xc02f or 0xc02b.
std::optional<std::string> CheckSuitesForHttp2(const std::vector<uint16_t>& suites) {
  bool has_required = false;
  bool saw_prohibited = false;
  for (size_t i = 0; i < suites.size(); ++i) {
    uint16_t suite = suites[i];
    has_required = has_required || suite == 0xc02f || suite == 0xc02b;
    if (ProhibitedForHttp2(suite)) {
      saw_prohibited = true;
    } else if (saw_prohibited) {
      // Room for "0x", four digits and the terminator.
      char hex[8];
      std::snprintf(hex, sizeof hex, "%#04x", suite);
      return "http2: TLSConfig.CipherSuites index " + std::to_string(i) +
             " contains an HTTP/2-approved cipher suite (" + hex +
             "), but it comes after unapproved cipher suites. With this configuration, clients that don't "
             "support previous, approved cipher suites are likely to be unable to connect.";
    }
  }
  if (!has_required)
    return "http2: TLSConfig.CipherSuites is missing an HTTP/2-required AES_128_GCM_SHA256 cipher (need at least one "
           "of TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256 or TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256)";
  return std::nullopt;
}

std::shared_ptr<TlsSetup> ConfigureTls(const TlsOptions& settings) {
  std::string error;
  auto cert_pem = ReadWhole(settings.CertFile, error);
  // The code below dereferences the result without another test, so it relies on Fatal not
  // returning.
  if (!cert_pem) util::log::Fatal("Failed to configure TLS server: " + error);
  auto key_pem = ReadWhole(settings.KeyFile, error);
  if (!key_pem) util::log::Fatal("Failed to configure TLS server: " + error);

  auto setup = std::make_shared<TlsSetup>();
  // Borrowed: `setup` keeps ownership of the context.
  SSL_CTX* ctx = setup->context.native_handle();
  if (auto failure = UseKeyPair(ctx, *cert_pem, *key_pem)) util::log::Fatal("Could not build TLSConfig: " + *failure);

  const auto& tls = settings.TLSSettings;
  // An empty list leaves the library's own suites.
  if (!tls.CiperSuites.empty()) {
    if (auto failure = CheckSuitesForHttp2(tls.CiperSuites)) util::log::Fatal(*failure);
  }

  // With server preference the order of the configured suites decides, not the client's.
  SSL_CTX_set_options(ctx, SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
  // An idle connection gives its record buffers back (about 34 KiB each): thousands of idle or slow clients
  // then hold little memory.
  SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS);
  int min_version = OpenSslVersion(tls.MinVersion);
  int max_version = OpenSslVersion(tls.MaxVersion);
  // TLS 1.0 and 1.1 work only at security level 0; a configured minimum below 1.2 asks for them.
  if (min_version != 0 && min_version < TLS1_2_VERSION) SSL_CTX_set_security_level(ctx, 0);

  std::string tls12, tls13;
  // OpenSSL takes TLS 1.3 suites through a separate call, hence two lists. {0xc02f, 0x1301,
  // 0x009c} gives "ECDHE-RSA-AES128-GCM-SHA256:AES128-GCM-SHA256" and "TLS_AES_128_GCM_SHA256".
  for (uint16_t suite : tls.CiperSuites) {
    auto name = OpenSslSuiteName(suite);
    if (!name) continue;
    std::string& list = name->tls13 ? tls13 : tls12;
    list += (list.empty() ? "" : ":") + name->name;
  }
  if (!tls.CiperSuites.empty() && (tls12.empty() || SSL_CTX_set_cipher_list(ctx, tls12.c_str()) != 1)) {
    // No TLS 1.2 suite that this OpenSSL offers: only TLS 1.3 can be agreed.
    ERR_clear_error();
    min_version = TLS1_3_VERSION;
  }
  // Without a TLS 1.3 suite in the configuration the library's own stay enabled, since the cipher
  // list above does not govern them.
  if (!tls13.empty()) SSL_CTX_set_ciphersuites(ctx, tls13.c_str());
  // Set only after the suites, which may have raised the minimum; 0 leaves the library's bound in
  // place.
  if (min_version != 0) SSL_CTX_set_min_proto_version(ctx, min_version);
  if (max_version != 0) SSL_CTX_set_max_proto_version(ctx, max_version);

  std::string groups;
  // {29, 23} becomes "X25519:P-256"; if no curve has a name, the library's default groups remain.
  for (uint16_t curve : tls.Curves) {
    std::string name = OpenSslGroupName(curve);
    if (!name.empty()) groups += (groups.empty() ? "" : ":") + name;
  }
  if (!groups.empty()) SSL_CTX_set1_groups_list(ctx, groups.c_str());

  SSL_CTX_set_alpn_select_cb(ctx, SelectAlpn, nullptr);

  if (settings.HTTPSAuth) {
    auto peer_pem = ReadWhole(settings.PeerCertFile, error);
    if (!peer_pem) util::log::Fatal("Error opening peer file:" + error + settings.PeerCertFile);
    // The context takes ownership of the store, so it is not freed here.
    SSL_CTX_set_cert_store(ctx, CertificatePool(*peer_pem));
    // SSL_VERIFY_PEER alone would still admit a client that sends no certificate; the second flag
    // makes that handshake fail.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  }
  return setup;
}

}  // namespace web
