#include <charconv>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "common/log.h"
#include "common/rfc3339.h"
#include "common/virtual_file.h"
#include "common/zip_stream.h"
#include "db_thrift_client/wire.h"
#include "handlers/export_handlers.h"
#include "models/dashboards.h"
#include "models/request_context.h"
#include "request/bind.h"
#include "services/db_operations.h"

namespace handlers {
namespace {

// A decimal 32-bit integer, optionally signed, and nothing else.
std::optional<int32_t> ParseInt32(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<models::Dashboards> BindDashboards(const web::Request& request, std::string* error) {
  auto values = util::BindRepeatedField(request, "ids", error);
  if (!values) return std::nullopt;
  models::Dashboards dashboards;
  for (const std::string& value : *values) {
    std::optional<int32_t> id = ParseInt32(value);
    if (!id) {
      *error = ": \"ids\" value \"" + value + "\" is not a 32-bit integer";
      return std::nullopt;
    }
    dashboards.IDs.push_back(*id);
  }
  return dashboards;
}

// The entry's name: the dashboard's name made safe for a file name, the server's version and the time.
// "/" and "\" would make folders on extraction, control characters garble the name: each becomes "_".
std::string EntryName(const std::string& dashboard_name, const std::string& version) {
  std::string name = dashboard_name;
  for (char& c : name) {
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '_';
  }
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  return name + "_" + version + "_" + util::FormatRFC3339Local(now) + ".json";
}

web::Task<std::string> VersionOrEmpty() {
  try {
    co_return co_await util::GetVelmarDBVersion();
  } catch (const std::exception&) {
    util::log::Error("VelmarDB Version Check Failure");
    co_return "";
  }
}

// The dashboard as an archive entry, or nothing (logged) when it cannot be read or its state does not decode.
web::Task<std::optional<models::VirtualFile>> DashboardFile(const std::string& session, int32_t id) {
  std::optional<velmar::TDashboard> dashboard;
  try {
    dashboard = co_await util::GetDashboard(session, id);
  } catch (const std::exception& e) {
    util::log::Error(e.what());
    co_return std::nullopt;
  }
  if (!dashboard) {
    util::log::Error("Dashboard request failure for given dashboard ID: " + std::to_string(id) +
                     ": the reply carries no dashboard");
    co_return std::nullopt;
  }
  std::optional<std::string> state = velmar::wire::Base64Decode(dashboard->dashboard_state);
  if (!state) {
    util::log::Error("Dashboard state deserialization failure: illegal base64 data");
    co_return std::nullopt;
  }
  std::string content = dashboard->dashboard_name + "\n" + dashboard->dashboard_metadata + "\n" + *state;
  std::string version = co_await VersionOrEmpty();
  co_return models::VirtualFile{EntryName(dashboard->dashboard_name, version), std::move(content)};
}

}  // namespace

web::Task<> DashboardsExport(web::Context& ctx) {
  std::string error;
  std::optional<models::Dashboards> dashboards = BindDashboards(ctx.Req(), &error);
  if (!dashboards) {
    util::log::Error("Selected dashboards request failure" + error);
    co_return ctx.NoContent(400);
  }
  models::SorvaneReqContext& request = models::RequestContext(ctx);
  models::SessionLookup session = request.Claims->SessionsInfoMap.GetDBSessionInfo(request.DBName);
  if (!session) {
    util::log::Error("Session does not exist for given DB context: '" + request.DBName + "'" + session.error);
    co_return ctx.NoContent(500);
  }
  std::optional<util::ZipStream> zip;
  try {
    zip.emplace();
  } catch (const std::exception& e) {
    util::log::Error(std::string("Dashboard export setup failure") + e.what());
    co_return ctx.NoContent(500);
  }

  ctx.Res().status = 200;
  ctx.Res().headers.Set("Content-Type", "application/zip");
  web::BodyWriter& body = ctx.Stream();
  co_await body.Flush();  // the status goes out before any dashboard is read
  for (int32_t id : dashboards->IDs) {
    std::optional<models::VirtualFile> file = co_await DashboardFile(session.entry->SessionID, id);
    if (!file) {
      // Broken off without an end record, so that the browser sees a failed download, not a short archive.
      ctx.Res().broken = true;
      co_return;
    }
    zip->Add(*file);  // an entry libarchive refuses is left out
    co_await body.Write(zip->TakeOutput());
    co_await body.Flush();
  }
  zip->Close();
  co_await body.Write(zip->TakeOutput());
}

}  // namespace handlers
