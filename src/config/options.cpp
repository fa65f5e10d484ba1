/*
 * Defines the command-line options as one table of OptionSpec rows, the form FlagSet parses
 * against and lists. A row is made either from an explicit kind and default or from a pointer to a
 * Settings member; in the second case Filling derives kind and default from the member and records
 * the pointer in the row. Web and Shared differ only in the key they give a row, with or without
 * the prefix "web.". Options builds the table on its first call and hands out the same one
 * afterwards; BuiltinKeys does likewise for two values that have no option.
 */
#include "config/options.h"

#include <chrono>
#include <type_traits>

namespace config {
namespace {

using Strings = std::vector<std::string>;
using namespace std::chrono_literals;

// Built-in client-side keys of the usage-metrics services; the index page hands them to the browser.
constexpr const char* kIntercomKey = "k3v8dq2z";
// Like the keys around it, only the default of its option: --pendo-key on the command line takes
// its place.
constexpr const char* kPendoKey = "5c9a1e07-3b4d-4f62-9e8a-7d21c6b0f413";
constexpr const char* kPosthogKey = "phc7Tq2LmV9xR4bN8sK1wD6yH3jF5gZ0cA2eUoPiYtQ";

// Kind and default are spelled out by the caller and nothing here compares them, so the default
// has to hold the type that belongs to the kind. The table therefore writes int64_t{60} and
// std::string("sslcert.pem") rather than bare literals.
OptionSpec Web(std::string name, char shorthand, ValueKind kind, Value default_value, bool listed, std::string help) {
  // Built before name is moved from; "port" gives the key "web.port".
  std::string key = "web." + name;
  return {std::move(name), shorthand, kind, std::move(default_value), std::move(key), listed, std::move(help)};
}

// Here the key is the bare name: "data" stays "data". The signature must remain identical to that
// of the six-argument Web, because Filling takes either one through the same function pointer
// type.
OptionSpec Shared(std::string name, char shorthand, ValueKind kind, Value default_value, bool listed,
                  std::string help) {
  std::string key = name;
  return {std::move(name), shorthand, kind, std::move(default_value), std::move(key), listed, std::move(help)};
}

// The kind of value that a settings member of type T holds.
template <class T>
constexpr ValueKind KindOf() {
  // Types are matched exactly, so a member meant as a number option must be int64_t, not int. A
  // new kind needs a line here as well as a case in KindWord and FlagSet::SetValue.
  if constexpr (std::is_same_v<T, bool>) return ValueKind::Switch;
  if constexpr (std::is_same_v<T, int64_t>) return ValueKind::WholeNumber;
  if constexpr (std::is_same_v<T, Duration>) return ValueKind::Duration;
  if constexpr (std::is_same_v<T, std::string>) return ValueKind::Text;
  if constexpr (std::is_same_v<T, Strings>) return ValueKind::TextList;
}

// An option that fills `member` as it is: its kind and default are the member's.
template <class T>
OptionSpec Filling(OptionSpec (*row)(std::string, char, ValueKind, Value, bool, std::string), std::string name,
                   char shorthand, T Settings::*member, bool listed, std::string help) {
  // A default-constructed Settings supplies the defaults, so changing a member's initial value
  // there also changes what FlagSet::Get returns for an option not given and the default that
  // Usage prints. Each T has one such object, made on first use.
  static const Settings defaults;
  // The row function, Web or Shared, decides the key. Kind and default both follow from T and so
  // cannot disagree: a bool member gives ValueKind::Switch and a bool default.
  OptionSpec option = row(std::move(name), shorthand, KindOf<T>(), Value(defaults.*member), listed, std::move(help));
  // Set afterwards, because the row functions have no parameter for it.
  option.member = member;
  return option;
}

// T is deduced from the member pointer. The table tells the two forms apart by argument count:
// five with a member, six with kind and default.
template <class T>
OptionSpec Web(std::string name, char shorthand, T Settings::*member, bool listed, std::string help) {
  // Web names both overloads here; the pointer type of Filling's first parameter selects the
  // six-argument one.
  return Filling(Web, std::move(name), shorthand, member, listed, std::move(help));
}

template <class T>
OptionSpec Shared(std::string name, char shorthand, T Settings::*member, bool listed, std::string help) {
  return Filling(Shared, std::move(name), shorthand, member, listed, std::move(help));
}

constexpr auto kSwitch = ValueKind::Switch;
constexpr auto kNumber = ValueKind::WholeNumber;
constexpr auto kText = ValueKind::Text;
constexpr auto kList = ValueKind::TextList;
constexpr bool kListed = true;
// Hidden rows parse like the others; the FlagSet::Usage listing leaves them out.
constexpr bool kHidden = false;

// A new row needs a long name of its own, as FlagSet::Find returns the first match, and a letter
// of its own, as FlagSet::Parse keeps the last one. Case counts: b and B are two options, and 0
// means no short form. Leave h free, because Parse sets *asked_short_help only when no row has
// that letter. The order of rows does not reach the listing, since Usage sorts by name.
std::vector<OptionSpec> BuildOptions() {
  // Rows with kind and default written out record no member; their values are reached by name
  // through FlagSet::Get, where "idle-session-duration" gives 60 unless the option was given. A
  // switch whose default is true, such as enable-browser-logs, is turned off with
  // --enable-browser-logs=false. The last two rows, help and version, bypass Web and Shared and
  // leave the key empty.
  return {
      // Listening and TLS
      Web("port", 'p', &Settings::Port, kListed, "Frontend server port"),
      Web("timeout", 0, &Settings::Timeout, kListed, "Maximum request duration"),
      Web("client-max-body-size", 0, &Settings::ClientMaxBodySize, kListed,
          "Largest request body in bytes, except on routes that need larger ones (Thrift calls, uploads, exports, "
          "the front-end settings store, proxies)"),
      Web("client-body-budget", 0, &Settings::ClientBodyBudget, kListed,
          "Bytes of request bodies held in memory at once, all requests together; 0 for a quarter of the memory"),
      Web("client-body-timeout", 0, &Settings::ClientBodyTimeout, kListed,
          "Longest wait between two reads of a request body"),
      Web("send-timeout", 0, &Settings::SendTimeout, kListed, "Longest wait for a client to take any of an answer"),
      Web("enable-https", 0, &Settings::HTTPS, kListed, "Enable HTTPS support"),
      Web("cert", 0, &Settings::CertFile, kListed, "Certificate file for HTTPS"),
      Web("key", 0, &Settings::KeyFile, kListed, "Key file for HTTPS"),
      Web("enable-https-authentication", 0, &Settings::HTTPSAuth, kListed, "Enable PKI authentication"),
      Web("peer-cert", 0, &Settings::PeerCertFile, kListed, "Peer CA certificate PKI authentication"),
      Web("enable-https-redirect", 0, &Settings::HTTPSRedirect, kListed, "Enable HTTP to HTTPS redirect"),
      Web("http-to-https-redirect-port", 0, &Settings::HTTPRedirectPort, kListed,
          "Frontend server port for HTTP redirect, when HTTPS enabled"),
      Web("min-tls-version", 0, kText, std::string("VersionTLS12"), kListed,
          "Minimum TLS version (VersionTLS10, VersionTLS11, VersionTLS12 or VersionTLS13)"),
      Web("max-tls-version", 0, kText, std::string(), kListed,
          "Maximum TLS version (VersionTLS10 .. VersionTLS13); empty for the TLS library's own maximum"),
      Web("tls-cipher-suites", 0, kList,
          Strings{"TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256",
                  "TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384", "TLS_RSA_WITH_AES_256_GCM_SHA384"},
          kListed, "TLS cipher suites by their standard names, in order of preference"),
      Web("tls-curves", 0, kList, Strings{"CurveP521", "CurveP384", "CurveP256"}, kListed,
          "TLS elliptic curves by name (CurveP256, CurveP384, CurveP521, X25519), in order of preference"),
      // The database server
      Web("backend-url", 'b', kText, std::string(), kListed,
          "URL of the VelmarDB server's HTTP port for the JSON protocol [http://localhost:6278]"),
      Web("binary-backend-url", 'B', kText, std::string(), kListed,
          "URL of the VelmarDB server's HTTP port for the binary protocol [http://localhost:6276]"),
      Web("enable-binary-thrift", 0, &Settings::BinaryThrift, kListed, "Use the binary thrift protocol"),
      Web("enable-cert-verification", 0, &Settings::EnableCertVerification, kListed, "Enable TLS cert verification"),
      Shared("cluster_topology", 0, &Settings::ClusterTopologyPath, kHidden, "The cluster configuration file"),
      Shared("ssl-cert", 0, kText, std::string("sslcert.pem"), kListed, "SSL validated public certificate"),
      Shared("ssl-private-key", 0, kText, std::string("sslprivate.key"), kListed, "SSL private key file"),
      Shared("enable-runtime-query-interrupt", 0, kSwitch, false, kListed, "Enable runtime query interrupt"),
      Shared("enable-non-kernel-time-query-interrupt", 0, kSwitch, true, kListed,
             "Enable non-kernel-time query interrupt"),
      // Paths
      Shared("config", 'c', kText, std::string(), kListed, "Path to VelmarDB configuration file"),
      Shared("data", 'd', &Settings::DataDir, kListed, "Path to VelmarDB data directory"),
      Web("frontend", 'f', &Settings::FrontendDir, kListed, "Path to frontend directory"),
      Web("docs", 0, &Settings::DocsDir, kListed, "Path to documentation directory"),
      Web("data-catalog", 0, &Settings::DataCatalogDir, kListed, "Path to data catalog directory"),
      Web("servers-json", 0, kText, std::string(), kListed, "Path to servers.json"),
      Web("tmpdir", 0, kText, std::string(), kListed, "Path for temporary file storage [/tmp]"),
      // Sessions and security
      Web("jwt-key-file", 'j', &Settings::JWTKeyFile, kListed,
          "Path to .pem file containing RSA private key for JWT encryption"),
      Shared("idle-session-duration", 0, kNumber, int64_t{60}, kListed, "Idle session timeout in minutes"),
      Shared("max-session-duration", 0, kNumber, int64_t{43200}, kListed, "Maximum session timeout in minutes"),
      Web("token-cache-size", 0, &Settings::TokenCacheSize, kListed,
          "Auth tokens whose validation this process remembers (least recently used go first); 0 for none"),
      Web("auth-cookie-name", 0, &Settings::AuthCookieName, kHidden, "VelmarDB auth cookie name (VelmarDB Auth Token)"),
      Web("session-id-header", 0, &Settings::SessionIDHeader, kListed, "Session ID header"),
      Web("substitute-session-id", 0, &Settings::SubstituteSessionID, kHidden, "Subsitute Session ID"),
      Web("enable-legacy-auth", 0, &Settings::LegacyAuth, kHidden, "Enable legacy client authentication"),
      Web("encryption-key-file-path", 0, kText, std::string(), kListed,
          "Path to file containing credential payload cipher key. Key must be 256bits in length."),
      Web("enable-cross-domain", 0, kSwitch, false, kListed, "Enable frontend cross-domain authentication"),
      Web("allow-any-origin", 0, kSwitch, false, kListed, "Allow any origin in ACAO HTTP header"),
      Web("secure-acao-uri", 0, &Settings::SecureACAOURI, kListed,
          "URI to send as Access-Control-Allow-Origin header value [Note: Will default to '*' if --development "
          "enabled]"),
      Web("ultra-secure-mode", 0, &Settings::UltraSecureMode, kListed, "Enable Ultra Secure Mode mode"),
      Web("strip-x-headers", 0, &Settings::StripXHeaders, kListed,
          "Request headers to remove before they reach the handlers; an empty value lets every such header through"),
      Web("custom-integration-auth", 0, &Settings::CustomIntegrationAuth, kHidden,
          "Allow alternative authentication modes for a custom integration"),
      Shared("read-only", 'r', &Settings::ReadOnly, kListed, "Enable read-only mode"),
      Web("servers-list-default-password", 0, &Settings::ServersListDefaultPassword, kHidden,
          "Password written into the generated servers list"),
      // Features
      Web("compress", 0, &Settings::Compress, kHidden, "Enable gzip compression"),
      Web("development", 0, &Settings::Development, kHidden, "Enable development mode"),
      Web("enable-browser-logs", 0, kSwitch, true, kListed, "Enable browser logs"),
      Web("reverse-proxy", 0, kList, Strings{}, kHidden,
          "Reverse proxy entries, each a path, a colon and the target's full URL (api:http://host:8000)"),
      Web("jupyter-url", 0, kText, std::string(), kListed, "Url for Jupyter integration"),
      Web("jupyter-prefix", 0, &Settings::JupyterPrefix, kListed, "Jupyter Hub base_url for Jupyter integration"),
      Web("jupyter-desktop-url", 0, kText, std::string(), kHidden, "URL for Jupyter Desktop API"),
      Web("jupyter-desktop-token", 0, &Settings::JupyterDesktopToken, kHidden,
          "Access token for the Jupyter Desktop API"),
      Web("enable-upload-extension-check", 0, &Settings::UploadExtensionCheck, kListed,
          "Accept uploads only with an allowed file extension"),
      Web("additional-file-upload-extensions", 0, kText, std::string(), kListed,
          "Denote additional file extensions allowable for uploads"),
      // Usage metrics
      Web("enable-intercom-metrics", 0, &Settings::IntercomMetrics, kHidden, "Enable Intercom usage metrics"),
      Web("enable-pendo-metrics", 0, &Settings::PendoMetrics, kHidden, "Enable Pendo usage metrics"),
      Web("enable-posthog-metrics", 0, &Settings::PosthogMetrics, kHidden, "Enable Posthog usage metrics"),
      Web("intercom-key", 0, kText, std::string(kIntercomKey), kHidden, "Intercom user metrics API key"),
      Web("pendo-key", 0, kText, std::string(kPendoKey), kHidden, "Pendo user metrics API key"),
      Web("posthog-key", 0, kText, std::string(kPosthogKey), kHidden, "PostHog user metrics API key"),
      // Logging and the program
      Shared("verbose", 'v', kSwitch, false, kListed, "Print all log messages to stdout"),
      Shared("quiet", 'q', kSwitch, true, kHidden, "Suppress non-error messages"),
      {"help", 0, kSwitch, false, "", kHidden,
       "Prints to standard output the default values of all defined command-line flags"},
      {"version", 0, kSwitch, false, "", kListed, "Print the current daemon version"},
  };
}

}  // namespace

// FlagSet takes its vector by value, so one made from this table holds its own copy, and the
// pointers from FlagSet::Find lead into that copy.
const std::vector<OptionSpec>& Options() {
  // The language runs this initialization once, even when several threads make the first call
  // together.
  static const std::vector<OptionSpec> options = BuildOptions();
  return options;
}

// Neither key has a row in BuildOptions, so a FlagSet made from Options() answers --http-port=1
// with "unknown flag: --http-port". The numbers match the ports in the help texts of backend-url
// (6278) and binary-backend-url (6276), so change them together.
const std::vector<BuiltinKey>& BuiltinKeys() {
  static const std::vector<BuiltinKey> keys{{"http-port", 6278}, {"http-binary-port", 6276}};
  return keys;
}

}  // namespace config
