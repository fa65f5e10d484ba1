#include "routes.h"

#include "common/log.h"
#include "config/settings.h"
#include "constants/http_methods.h"
#include "handlers/app_index.h"
#include "handlers/configuration_db.h"
#include "handlers/connected_table_handlers.h"
#include "handlers/data_catalog_404.h"
#include "handlers/export_handlers.h"
#include "handlers/health.h"
#include "handlers/jupyter_desktop.h"
#include "handlers/noop.h"
#include "handlers/operations_handlers.h"
#include "handlers/privilege_handlers.h"
#include "handlers/reverse_proxy.h"
#include "handlers/saml_post.h"
#include "handlers/servers_json.h"
#include "handlers/session_handlers.h"
#include "handlers/upload_handlers.h"
#include "middlewares/access_log.h"
#include "middlewares/app_index_session_exchange.h"
#include "middlewares/cors.h"
#include "middlewares/data_catalog_cache.h"
#include "middlewares/extend_context.h"
#include "middlewares/front_door.h"
#include "middlewares/jupyter_handover.h"
#include "middlewares/jupyter_login.h"
#include "middlewares/jupyter_proxy.h"
#include "middlewares/jupyter_workspaces.h"
#include "middlewares/protect_route.h"
#include "middlewares/query_param_auth.h"
#include "middlewares/redirect_saml.h"
#include "middlewares/secure_headers.h"
#include "middlewares/strip_request_x_headers.h"
#include "middlewares/thrift_acao_header_overwrite.h"
#include "middlewares/thrift_auth_encryption.h"
#include "middlewares/thrift_authorization.h"
#include "middlewares/thrift_extend.h"
#include "middlewares/thrift_only.h"
#include "middlewares/thrift_proxy.h"
#include "middlewares/thrift_session_idle_expiry_bump.h"
#include "models/saml_response.h"
#include "web/server.h"
#include "web/static_files.h"
#include "web/steps.h"

namespace routes {
namespace {

// Body bounds of the routes that take more than the default one (client-max-body-size); the process's body
// budget bounds them all together. Thrift calls and proxied requests as large as the server takes any body.
const web::BodyBound kLargeBody{.limit = web::ServerOptions{}.max_body_bytes};
// Forms and documents that may hold long texts (a query, many dashboard ids, a settings document).
constexpr web::BodyBound kFormBody{.limit = uint64_t{16} << 20};
// A SAML response of the largest size read, Base64 and then percent-encoded, with its relay state.
constexpr web::BodyBound kSamlPostBody{.limit = 4 * util::kMaxSAMLResponseBytes + (64 << 10)};

}  // namespace

// Outermost first; every request passes them all, also one that no route takes.
void UseGlobalMiddlewares(web::App& app) {
  app.Use(middlewares::ExtendContext);  // 1: the request context every later step receives
  app.Use(web::AccessLog(app, middlewares::AccessLogLine, util::log::WriteAccess));  // 2
  app.Use(web::Recover());                                                           // 3
  app.Use(middlewares::DynamicCORSMiddleware);                                       // 4
  app.Use(web::Gzip(middlewares::SkipCompress));                                     // 5
  app.Use(middlewares::StripRequestXHeaders(config::Get().StripXHeaders));           // 6
  app.Use(middlewares::RedirectSAML);                                                // 7
  app.Use(middlewares::SecureHeaders);                                               // 8
}

// In table order: a later registration of the same method and path replaces an earlier one.
void RegisterRoutes(web::App& app) {
  const auto& settings = config::Get();
  app.SetDefaultBody({.limit = static_cast<uint64_t>(settings.ClientMaxBodySize)});

  // Front end
  std::vector<web::Middleware> index_steps = {middlewares::AppIndexSessionExchange};
  if (settings.CustomIntegrationAuth) index_steps.push_back(middlewares::QueryParamAuth);
  app.Add("GET", "/", handlers::AppIndex, index_steps);
  app.Add("GET", "/index.html", handlers::AppIndex);
  app.Add("GET", "/*", web::StaticTree(settings.FrontendDir));
  app.Add("GET", "/docs/*", web::StaticTree(settings.DocsDir));

  // The browser application's database calls; a large call passes through as it arrives.
  app.AddStreamed("POST", "/", kLargeBody.limit, handlers::Noop,
                  {middlewares::ThriftOnly, middlewares::ThriftExtend, middlewares::ThriftAuthEncryption,
                   middlewares::ThriftAuthorization, middlewares::ThriftSessionIdleExpiryBump,
                   middlewares::ThriftACAOHeaderOverwrite, middlewares::ThriftProxy()});

  app.Add("GET", "/servers.json", handlers::ServersJSON);

  // Operations
  app.Add("GET", "/health", handlers::Health);
  app.Add("GET", "/version.txt", handlers::Version);

  // Sessions
  auto session = app.MakeGroup("/session");
  const web::Middleware guard = middlewares::ProtectRoute;
  session.Add("POST", "/create", handlers::CreateSession);
  session.Add("POST", "/exchange", handlers::ExchangeSession, {guard});
  session.Add("DELETE", "/destroy", handlers::DestroySession, {guard});
  session.Add("DELETE", "/destroy/all", handlers::DestroyAllSessions, {guard});
  session.Add("GET", "/validate", handlers::ValidateSession);
  session.Add("GET", "/durations", handlers::SessionDurations, {guard});
  session.Add("GET", "/durations/current", handlers::SessionDurationsCurrent);
  session.Add("GET", "/db-access-list", handlers::SessionGetDatabases, {guard});
  session.Add("GET", "/roles", handlers::FetchRoles, {guard});
  session.Add("GET", "/roles/:role", handlers::FetchRoles, {guard});
  session.Add("GET", "/privileges", handlers::FetchSessionPrivileges, {guard});
  session.Add("GET", "/privileges/:dbName", handlers::FetchSessionPrivileges, {guard});
  session.Add("GET", "/privileges/table/:tableName", handlers::FetchTablePrivileges, {guard});

  app.Add("POST", "/export", handlers::Export, {guard}, kFormBody);
  app.Add("POST", "/dashboards/export", handlers::DashboardsExport, {guard}, kFormBody);
  app.Add("GET", "/thrift/interrupt", handlers::Interrupt, {guard});
  // File transfer; the upload reads its body after the guard let it in.
  app.AddStreamed("POST", "/upload", handlers::kUploadBodyLimit, handlers::Upload, {guard});

  // Groups whose every path sits behind the guard: unrouted paths below them end in not-found once let in.
  auto configuration = app.MakeGroup("/configuration");
  configuration.Use(guard);
  configuration.Add("POST", "/db", handlers::ConfigurationDBCreate, {}, kFormBody);
  configuration.Add("GET", "/db", handlers::ConfigurationDBRead);
  configuration.Add("GET", "/supported-data-sources", handlers::ConfigurationSupportedDataSourcesHandler);
  auto tables = app.MakeGroup("/tables");
  tables.Use(guard);
  tables.Add("POST", "/detect-column-types", handlers::DetectColumnTypesHandler);
  tables.Add("POST", "/create/connect/odbc", handlers::CreateOdbcFSITableHandler);
  tables.Add("POST", "/create/connect/s3", handlers::CreateS3FSITableHandler);
  tables.Add("POST", "/create/connect/server-file", handlers::CreateServerFileFSITableHandler);
  tables.Add("PATCH", "/connected/:tableName/rename/:newTableName", handlers::RenameForeignTableHandler);
  tables.Add("PATCH", "/connected/:tableName/rename-columns", handlers::RenameForeignTableColumnsHandler);
  tables.Add("PATCH", "/connected/:tableName/refresh-schedule", handlers::UpdateForeignTableRefreshScheduleHandler);
  tables.Add("GET", "/connected/:tableName/refresh", handlers::RefreshTableHandler);
  tables.Add("DELETE", "/connected/:tableName", handlers::DropForeignTableHandler);
  if (settings.BrowserLogs) {
    auto logs = app.MakeGroup("/logs");
    if (!settings.Development) logs.Use(guard);
    logs.Add("GET", "/all", handlers::Logs(settings.AllLogPath));
    logs.Add("GET", "/access", handlers::Logs(settings.AccessLogPath));
    logs.Add("GET", "/error", handlers::Logs(settings.DBErrorLogPath));
    logs.Add("GET", "/info", handlers::Logs(settings.DBInfoLogPath));
    logs.Add("GET", "/warning", handlers::Logs(settings.DBWarningLogPath));
  }

  // Custom integrations
  if (settings.CustomIntegrationAuth) {
    app.Add(constants::HTTPMethods, "/_internal/clear-servers-json", handlers::ClearServersJSON);
    app.Add(constants::HTTPMethods, "/_internal/set-servers-json", handlers::SetServersJSON);
  }

  // Data catalog
  if (settings.LocalDataCatalog) {
    auto catalog = app.MakeGroup("/data-catalog");
    catalog.Use(middlewares::DataCatalogCache);
    catalog.Use(web::StaticFiles(settings.DataCatalogDir));
    app.Add("POST", "/data-catalog-upload", handlers::DataCatalog, {guard});
  } else {
    app.Add("GET", "/data-catalog/*", handlers::DataCatalog404);
  }

  if (settings.SAMLEnabled) app.Add("POST", "/saml-post", handlers::SamlPost, {}, kSamlPostBody);
  // Notebook server. An incoming session header never reaches it: only the hub login sets one.
  if (settings.JupyterEnabled) {
    auto notebook = app.MakeGroup(settings.JupyterPrefix);
    const util::Url& jupyter = *settings.JupyterURL;
    const web::Middleware strip = middlewares::StripRequestXHeaders({middlewares::kJupyterSessionHeader});
    notebook.Add("GET", "/hub/login", handlers::Noop,
                 {strip, guard, middlewares::JupyterLogin, middlewares::ReverseProxy(jupyter)});
    notebook.Add(constants::HTTPMethods, "/user/:username/lab/api/workspaces/lab", handlers::Noop,
                 {strip, middlewares::JupyterWorkspaces, middlewares::ReverseProxy(jupyter)}, kLargeBody);
    notebook.Add(constants::HTTPMethods, "/hub/*", handlers::Noop,
                 {strip, middlewares::ReverseProxy(jupyter), middlewares::EventProxy(jupyter)}, kLargeBody);
    notebook.Add(constants::HTTPMethods, "/user/*", handlers::Noop, {strip, middlewares::ReverseProxy(jupyter)},
                 kLargeBody);
    notebook.Add(constants::HTTPMethods, "*", handlers::Noop, {strip, middlewares::ReverseProxy(jupyter)}, kLargeBody);
  }
  if (settings.JupyterDesktopEnabled) app.Add("GET", "/jupyter-desktop", handlers::JupyterDesktop);

  // Reverse proxies, last of all: an entry takes its paths over from any route above, "/" included.
  if (settings.ReverseProxyEnabled) {
    for (const auto& entry : settings.ReverseProxies) {
      app.Add(web::kEveryMethod, entry.Path, handlers::ReverseProxy(entry.Path, entry.Target), {}, kLargeBody);
      app.Add(web::kEveryMethod, handlers::PathsBelow(entry.Path), handlers::ReverseProxy(entry.Path, entry.Target), {},
              kLargeBody);
    }
  }
}

}  // namespace routes
