/*
 * Fills the process-wide settings at start from the command line, the environment and an optional
 * configuration file. Initialize runs the steps in a fixed order because later ones read what
 * earlier ones stored: plain settings come first, then log files, addresses and keys, then the
 * cluster file, and last the switches derived from the final values. Nothing is returned to the
 * caller on a bad value; the process ends through std::exit or log::Fatal, and the code after a
 * Fatal call relies on it not returning.
 */
#include "startup.h"

#include <openssl/rand.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <type_traits>
#include <variant>

#include "common/files.h"
#include "common/log.h"
#include "config/cluster.h"
#include "config/database_addresses.h"
#include "config/flags.h"
#include "config/frontend_files.h"
#include "config/key_files.h"
#include "config/log_closer.h"
#include "config/log_files.h"
#include "config/options.h"
#include "config/reverse_proxies.h"
#include "config/settings.h"
#include "config/settings_dump.h"
#include "config/sources.h"
#include "config/tls_names.h"
#include "config/value_spellings.h"
#include "frontend/db_config_store.h"
#include "web/http_client.h"

namespace config {
namespace {

namespace log = util::log;

// "/usr/bin/sorvane" gives "sorvane"; a path without a slash is returned whole.
std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Steps 2 to 4: the command line, --help and --version.
void ParseCommandLine(FlagSet& flags, int argc, char** argv) {
  std::string program = argc > 0 ? argv[0] : "sorvane";
  // With an argc of 0 there is no program name to skip, and both ends of the range are argv, which
  // gives an empty list.
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  bool asked_short_help = false;
  auto usage_header = "Usage of " + program + ":\n";
  if (auto error = flags.Parse(args, &asked_short_help)) {
    // The error and the header go to stderr and the option list to stdout; exit status 2 sets a
    // usage error apart from the 0 of --help.
    std::cerr << *error << "\n" << usage_header << std::flush;
    std::cout << flags.Usage() << std::flush;
    std::exit(2);
  }
  if (asked_short_help) {
    std::cerr << usage_header << std::flush;
    std::cout << flags.Usage() << std::flush;
  }
  // Tested before --version, so when both are given only the usage text is printed.
  if (std::get<bool>(flags.Get("help"))) {
    std::cout << usage_header << flags.Usage() << std::flush;
    std::exit(0);
  }
  if (std::get<bool>(flags.Get("version"))) {
    std::cout << config::kBuildCommit << "\n" << std::flush;
    std::exit(0);
  }
}

// Step 8.
void ReadConfigFile(ConfigSources& sources) {
  // An option that is not set means there is no file to read, but one set to an empty path is
  // fatal rather than ignored.
  if (!sources.IsSet("config")) return;
  std::string path = sources.GetString("config");
  if (path.empty()) log::Fatal("Error reading config file: no configuration file path given");
  std::string error;
  auto content = util::ReadWholeFile(path, &error);
  if (!content) log::Fatal("Error reading config file: " + error);
  try {
    sources.UseFile(toml::parse(*content, path));
  } catch (const toml::parse_error& parse_error) {
    const auto& where = parse_error.source().begin;
    log::Fatal("Error reading config file: " + std::string(parse_error.description()) + " (line " +
               std::to_string(where.line) + ", column " + std::to_string(where.column) + ")");
  }
}

// The settings member of an option that fills one, set to the option's value.
template <class T>
void Fill(const ConfigSources& sources, const std::string& key, Settings& s, T Settings::*member) {
  // std::get throws std::bad_variant_access when the option's value has another type than the
  // member, so each entry of the option table must pair matching types.
  s.*member = std::get<T>(sources.Get(key));
}

// Step 9.
void ReadPlainSettings(const ConfigSources& sources, Settings& s) {
  // Options whose member is std::monostate have no settings field of their own and are passed
  // over. The test must be `if constexpr`, since Fill would not compile for std::monostate.
  for (const OptionSpec& option : Options()) {
    std::visit(
        [&](auto member) {
          if constexpr (!std::is_same_v<decltype(member), std::monostate>) Fill(sources, option.key, s, member);
        },
        option.member);
  }
  // Development turns the first two on even when their own options are off, while cross-domain use
  // also requires HTTPS. Both flags are read from `s`, so these lines must follow the loop above.
  s.AllowAnyOrigin = sources.GetBool("web.allow-any-origin") || s.Development;
  s.BrowserLogs = sources.GetBool("web.enable-browser-logs") || s.Development;
  s.CrossDomain = sources.GetBool("web.enable-cross-domain") && s.HTTPS;
  // Either of the two options is enough to turn interrupts on.
  s.QueryInterrupt =
      sources.GetBool("enable-runtime-query-interrupt") || sources.GetBool("enable-non-kernel-time-query-interrupt");
  s.IntercomKey = sources.GetString("web.intercom-key");
  s.PendoKey = sources.GetString("web.pendo-key");
  s.PosthogKey = sources.GetString("web.posthog-key");
  s.AdditionalFileUploadExtensions =
      parseAdditionalFileUploadExtensions(sources.GetString("web.additional-file-upload-extensions"));
  // Port 8080 gives ":8080", an address without a host part.
  s.ListenAddress = ":" + std::to_string(s.Port);
  // Negative limits are raised to 0, so -5 is stored as 0.
  s.ClientMaxBodySize = std::max<int64_t>(0, s.ClientMaxBodySize);
  s.ClientBodyBudget = std::max<int64_t>(0, s.ClientBodyBudget);
  s.TLSSettings.CiperSuites = getTLSCipherSuites(sources.GetStringList("web.tls-cipher-suites"));
  s.TLSSettings.Curves = getTLSCurves(sources.GetStringList("web.tls-curves"));
  s.TLSSettings.MinVersion = getTLSVersion(sources.GetString("web.min-tls-version"));
  s.TLSSettings.MaxVersion = getTLSVersion(sources.GetString("web.max-tls-version"));
  std::string error;
  // No result is an error and ends the start, whereas an empty key is accepted and leaves
  // EncryptedCredentials false.
  auto credentials_key = getEncryptedCredentialsKey(sources.GetString("web.encryption-key-file-path"), &error);
  if (!credentials_key) log::Fatal("Error setting encrypted credentials key: " + error);
  s.EncryptedCredentialsKey = *credentials_key;
  s.EncryptedCredentials = !s.EncryptedCredentialsKey.empty();
  s.ServersJSONPath = sources.GetString("web.servers-json");
  s.IdleSessionDuration = MinutesToDuration(sources.GetInt("idle-session-duration"));
  s.MaxSessionDuration = MinutesToDuration(sources.GetInt("max-session-duration"));
  // --quiet counts only when --verbose is not set, and is then inverted: quiet=true gives Verbose
  // false, quiet=false gives true.
  if (sources.IsSet("quiet") && !sources.IsSet("verbose")) {
    log::Info("Option --quiet is deprecated and has been replaced by --verbose=false, which is enabled by default.");
    s.Verbose = !sources.GetBool("quiet");
  } else {
    s.Verbose = sources.GetBool("verbose");
  }
}

util::Url ParseUrlOrDie(const std::string& text, const std::string& fatal_prefix) {
  std::string error;
  auto url = util::Url::Parse(text, &error);
  if (!url) log::Fatal(fatal_prefix + error);
  return std::move(*url);
}

// Step 13.
void SetDatabaseAddresses(const ConfigSources& sources, Settings& s) {
  std::string error;
  auto addresses = GetDatabaseAddresses(sources, &error);
  if (!addresses) log::Fatal(error);
  s.BinaryBackendURL = std::move(addresses->binary_backend);
  s.CertVerification = addresses->cert_verification;
  // A static call: the choice applies to the HTTP client class, not to a single client object.
  web::HttpClient::VerifyCertificates(s.CertVerification);
  // The cluster step builds its own addresses from these two (a cluster's database server speaks the same TLS).
  s.SSLCertAndKeySet = sources.IsSet("ssl-cert") && sources.IsSet("ssl-private-key");
  s.BackendURL.Store(std::move(addresses->backend));
}

// Step 15.
void SetNotebookAddresses(const ConfigSources& sources, Settings& s) {
  if (std::string text = sources.GetString("web.jupyter-url"); !text.empty())
    s.JupyterURL = ParseUrlOrDie(text, "Could not parse Jupyter URL: ");
  // Giving this address is also what enables the desktop variant; JupyterEnabled is instead
  // derived near the end of Initialize.
  if (std::string text = sources.GetString("web.jupyter-desktop-url"); !text.empty()) {
    s.JupyterDesktopURL = ParseUrlOrDie(text, "Could not parse Jupyter Desktop URL: ");
    s.JupyterDesktopEnabled = true;
  }
}

// Step 16.
void ReadServersListSaml(const ConfigSources& sources, Settings& s) {
  // Replaces the option's default, stored by ReadPlainSettings, with a path below FrontendDir. A
  // path that was set explicitly is kept.
  if (!sources.IsSet("web.servers-json")) s.ServersJSONPath = util::JoinPath(s.FrontendDir, "servers.json");
  std::string error;
  auto content = util::ReadWholeFile(s.ServersJSONPath, &error);
  auto saml = content ? ParseServersListSaml(*content) : std::nullopt;
  // An unreadable file and text that cannot be parsed end alike, with a notice and no SAML values.
  // A file that parses but holds a malformed SAML URL is fatal further down.
  if (!saml) {
    log::Info("Using system servers.json; could not parse servers.json file at " + s.ServersJSONPath);
    return;
  }
  log::Info("Using servers.json file at " + s.ServersJSONPath);
  if (saml->saml_url) s.SAMLURL = ParseUrlOrDie(*saml->saml_url, "Could not parse SAML URL: ");
  s.SAMLReturnURL = saml->return_url;
}

// Step 18.
void SetTempDir(const ConfigSources& sources, Settings& s) {
  // The option wins over the environment variable. When the result is empty, no directory is made
  // and TMPDIR is left alone.
  const char* tmpdir = std::getenv("TMPDIR");
  s.TempDir = tmpdir ? tmpdir : "";
  if (sources.IsSet("web.tmpdir")) s.TempDir = sources.GetString("web.tmpdir");
  if (s.TempDir.empty()) return;
  // The directory is created before TMPDIR is set to it, so the variable never names one that
  // could not be made.
  if (auto error = util::MakeDirectories(s.TempDir, 0750)) log::Fatal("Could not create temp dir: " + *error);
  ::setenv("TMPDIR", s.TempDir.c_str(), 1);
}

// Step 20.
void CreateQueryParamCookieStore(Settings& s) {
  if (!s.CustomIntegrationAuth) return;
  CookieStoreKeys keys;
  // Both keys are drawn anew at each start, so cookies made with them cannot be read after a
  // restart. RAND_bytes reports success only with 1, and its failures may be 0 or -1, hence the
  // comparison with 1.
  keys.HashKey.resize(64);
  keys.BlockKey.resize(32);
  if (RAND_bytes(reinterpret_cast<unsigned char*>(keys.HashKey.data()), 64) != 1 ||
      RAND_bytes(reinterpret_cast<unsigned char*>(keys.BlockKey.data()), 32) != 1)
    log::Fatal("Could not generate random seed for query param cookie encryption: the secure random source failed");
  s.QueryParamCookieStore = std::move(keys);
}

// Step 22.
void SetTokenKey(Settings& s) {
  std::string error;
  // Without a key file a new 4096-bit RSA key is made at each start, so tokens signed before a
  // restart no longer verify. A key file keeps them valid across restarts.
  auto key = s.JWTKeyFile.empty() ? GenerateRsaKey(4096, &error) : getKeyFromFile(s.JWTKeyFile, &error);
  if (!key) log::Fatal("Could not parse keys for encryption: " + error);
  s.JWTSigningKey = std::move(*key);
}

// Step 24.
void ReadIndexPage(Settings& s) {
  std::string error;
  auto content = util::ReadWholeFile(util::JoinPath(s.FrontendDir, "index.html"), &error);
  // Not fatal: the server still starts, and IndexHTMLRead records that there is no page to serve.
  if (!content) {
    log::Error("Could not read index.html. Ensure --frontend option is correctly configured: " + error);
    s.IndexHTML.clear();
    s.IndexHTMLRead = false;
    return;
  }
  s.IndexHTML = std::move(*content);
  s.IndexHTMLRead = true;
}

}  // namespace

void Initialize(int argc, char** argv) {
  Settings& s = Mutable();
  FlagSet flags(Options());
  ParseCommandLine(flags, argc, argv);
  // Built after the command line has been parsed, and before the file is read, because the file's
  // path is itself looked up in these sources.
  ConfigSources sources(flags, ProcessEnvironment);
  ReadConfigFile(sources);
  ReadPlainSettings(sources, s);

  std::string program = BaseName(argc > 0 ? argv[0] : "sorvane");
  // Needs DataDir and Verbose, so it cannot come before ReadPlainSettings; messages logged up to
  // this point precede the opening of the files.
  LogPaths logs = OpenLogFiles(s.DataDir, program, s.Verbose);
  s.AllLogPath = logs.all;
  s.AccessLogPath = logs.access;
  s.DBErrorLogPath = logs.db_error;
  s.DBInfoLogPath = logs.db_info;
  s.DBWarningLogPath = logs.db_warning;
  StartLogClosingTask();

  // Step 12. The store keeps this file also when a cluster file later moves DataDir.
  util::LoadDBConfigStore(s.DataDir);
  SetDatabaseAddresses(sources, s);
  SetNotebookAddresses(sources, s);
  ReadServersListSaml(sources, s);

  std::string error;
  auto proxies = ParseReverseProxies(sources.GetStringList("web.reverse-proxy"), &error);
  if (!proxies) log::Fatal(error);
  s.ReverseProxies = std::move(*proxies);

  SetTempDir(sources, s);
  s.BuildCommit = config::kBuildCommit;
  CreateQueryParamCookieStore(s);
  // Converted to whole seconds first, then to milliseconds: 60 minutes become 3600 and then
  // 3600000. A fraction of a second would be dropped.
  s.SessionTimeouts.IdleSessionDuration =
      std::chrono::duration_cast<std::chrono::seconds>(s.IdleSessionDuration).count() * 1000;
  s.SessionTimeouts.MaxSessionDuration =
      std::chrono::duration_cast<std::chrono::seconds>(s.MaxSessionDuration).count() * 1000;
  SetTokenKey(s);

  // Comes after the database addresses, whose TLS choices it uses, and before the index page and
  // the derived switches, so that these see any setting it changes.
  if (!s.ClusterTopologyPath.empty()) HandleCluster(s.ClusterTopologyPath);

  ReadIndexPage(s);

  // These switches are computed from other settings, so a step that changes one of those settings
  // must run before this point. SAML needs an address that is both present and not empty.
  s.LocalDataCatalog = !s.DataCatalogDir.empty();
  s.SAMLEnabled = s.SAMLURL && !s.SAMLURL->String().empty();
  s.JupyterEnabled = s.JupyterURL.has_value();
  s.ReverseProxyEnabled = !s.ReverseProxies.empty();
  s.HasStripXHeaders = !s.StripXHeaders.empty();

  if (sources.IsSet("config")) {
    log::Info("Using config file at " + sources.GetString("config"));
  } else {
    log::Info("Using command line options and system default settings; no config file path set via --config");
  }
  if (s.Development) log::Info("Server configuration options: " + DumpSettings(sources));

  if (!s.SecureACAOURI.empty() && s.Development) {
    log::Warning(
        "--secure-acao-uri and --development flag enabled. ACAO header will default to '*' w/ --development enabled");
  }
  // Checked at the end, after the source of the options has been logged, so a refused start still
  // shows where its configuration came from.
  if (s.UltraSecureMode && s.SecureACAOURI.empty())
    log::Fatal("--secure-acao-uri value required in order to enable --ultra-secure-mode");
}

}  // namespace config
