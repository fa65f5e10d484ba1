#pragma once
// The process-wide settings record: filled once by the start-up sequence, read-only afterwards.
// The one field that changes while the server runs is the database address of a dynamic cluster,
// which is swapped atomically (see AtomicUrl).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/url.h"
#include "web/tls_options.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace config {

using Duration = std::chrono::nanoseconds;

// One configured reverse-proxy endpoint.
struct ReverseProxy {
  std::string Path;  // begins with "/", no trailing "/" unless it is "/" itself
  util::Url Target;  // absolute URL
};

// The TLS numbers that the listener is configured with (the web layer's record).
using tlsConfig = web::TlsNumbers;

// The two session durations in whole milliseconds, as the session-duration routes answer them.
struct sessionTimeoutDurations {
  int64_t IdleSessionDuration = 0;  // JSON "idleSessionDuration"
  int64_t MaxSessionDuration = 0;   // JSON "maxSessionDuration"
};

// Keys of the signed and encrypted cookie store of custom integrations (drawn at every start).
struct CookieStoreKeys {
  std::string HashKey;   // 64 bytes, signs
  std::string BlockKey;  // 32 bytes, encrypts
};

// A URL that one task may replace while others read it: readers take a snapshot once.
class AtomicUrl {
 public:
  AtomicUrl() : value_(std::make_shared<const util::Url>()) {}
  explicit AtomicUrl(util::Url url) : value_(std::make_shared<const util::Url>(std::move(url))) {}
  AtomicUrl(const AtomicUrl& other) : value_(other.Load()) {}
  AtomicUrl& operator=(const AtomicUrl& other) {
    Store(*other.Load());
    return *this;
  }
  std::shared_ptr<const util::Url> Load() const { return value_.load(); }
  void Store(util::Url url) { value_.store(std::make_shared<const util::Url>(std::move(url))); }

 private:
  std::atomic<std::shared_ptr<const util::Url>> value_;
};

struct EvpPkeyDeleter {
  void operator()(EVP_PKEY* key) const;
};
using RsaKey = std::shared_ptr<EVP_PKEY>;

struct Settings {
  // Listening, TLS and the database server
  int64_t Port = 6273;
  std::string ListenAddress = ":6273";
  int64_t HTTPRedirectPort = 6280;
  Duration Timeout = std::chrono::hours(1);
  int64_t ClientMaxBodySize = int64_t{1} << 20;  // bytes; routes that need more have their own bound
  int64_t ClientBodyBudget = 0;                  // bytes of bodies held at once; 0: the web layer's default
  Duration ClientBodyTimeout = std::chrono::seconds(60);
  Duration SendTimeout = std::chrono::seconds(60);
  bool HTTPS = false;
  bool HTTPSAuth = false;
  bool HTTPSRedirect = false;
  std::string CertFile = "cert.pem";
  std::string KeyFile = "key.pem";
  std::string PeerCertFile = "peercert.pem";
  tlsConfig TLSSettings;
  AtomicUrl BackendURL;  // replaced by the leader watch of a dynamic cluster
  util::Url BinaryBackendURL;
  bool BinaryThrift = true;
  bool CertVerification = true;        // outgoing TLS to an https database server
  bool SSLCertAndKeySet = false;       // keys ssl-cert and ssl-private-key both set: cluster addresses use https
  bool EnableCertVerification = true;  // key web.enable-cert-verification, for an https cluster address
  bool QueryInterrupt = true;

  // Paths and files
  std::string DataDir = "data";
  std::string FrontendDir = "frontend";
  std::string DocsDir = "docs";
  std::string DataCatalogDir;
  bool LocalDataCatalog = false;
  std::string ServersJSONPath = "frontend/servers.json";
  std::string TempDir;
  std::string JWTKeyFile;
  std::string AllLogPath, AccessLogPath;
  std::string DBErrorLogPath, DBInfoLogPath, DBWarningLogPath;
  std::string IndexHTML;
  bool IndexHTMLRead = false;  // the index file was read at start (it may still be empty)
  std::string ClusterTopologyPath;

  // Sessions and security
  Duration IdleSessionDuration = std::chrono::minutes(60);
  Duration MaxSessionDuration = std::chrono::minutes(43200);
  sessionTimeoutDurations SessionTimeouts{3600000, 2592000000};
  RsaKey JWTSigningKey;
  int64_t TokenCacheSize = 10000;  // validated tokens remembered; 0: none
  std::string EncryptedCredentialsKey;
  bool EncryptedCredentials = false;
  std::string AuthCookieName = "zum";
  std::string SessionIDHeader = "sorvanesid";
  std::string SubstituteSessionID = "QHQZKJG_DQTM_NAFTHKY_DN";
  bool LegacyAuth = true;
  bool CrossDomain = false;
  bool AllowAnyOrigin = false;
  std::string SecureACAOURI;
  bool UltraSecureMode = false;
  std::vector<std::string> StripXHeaders{"X-VelmarDB-Username"};
  bool HasStripXHeaders = true;
  bool CustomIntegrationAuth = false;
  std::optional<CookieStoreKeys> QueryParamCookieStore;
  std::vector<std::string> QueryParamKeys{"username", "password", "database", "loadDashboard"};
  bool ReadOnly = false;
  std::optional<util::Url> SAMLURL;
  bool SAMLReturnURL = false;
  bool SAMLEnabled = false;

  // Features, usage metrics and logging
  bool Compress = true;
  bool Development = false;
  bool BrowserLogs = true;
  std::vector<ReverseProxy> ReverseProxies;
  bool ReverseProxyEnabled = false;
  std::optional<util::Url> JupyterURL;
  bool JupyterEnabled = false;
  std::string JupyterPrefix = "/jupyter";
  std::optional<util::Url> JupyterDesktopURL;
  bool JupyterDesktopEnabled = false;
  bool UploadExtensionCheck = false;
  std::vector<std::string> AdditionalFileUploadExtensions{""};
  bool IntercomMetrics = false, PendoMetrics = false, PosthogMetrics = false;
  std::string IntercomKey, PendoKey, PosthogKey;
  std::string BuildCommit;
  std::string ServersListDefaultPassword;
  std::string JupyterDesktopToken;
  bool Verbose = false;
};

// The commit the program was built from (a generated source file defines it).
extern const char* const kBuildCommit;

// The record of this process. Valid after Initialize (or SetForTesting).
const Settings& Get();
// Mutable access for the start-up sequence and the leader watch only.
Settings& Mutable();
// Replaces the record; for unit tests that need particular settings.
void SetForTesting(Settings settings);

}  // namespace config
