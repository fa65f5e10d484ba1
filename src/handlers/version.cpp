#include <fstream>
#include <sstream>

#include "config/settings.h"
#include "handlers/operations_handlers.h"
#include "util/db_operations.h"

namespace handlers {
namespace {

std::optional<std::string> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(bytes).str();
}

}  // namespace

web::Task<> Version(web::Context& ctx) {
  const auto& settings = config::Get();
  std::string version;
  try {
    version = co_await util::GetVelmarDBVersion();
  } catch (const std::exception& e) {
    throw web::HttpError(500, std::string("Could not get VelmarDB version: ") + e.what());
  }
  std::string text = "VelmarDB:\n" + version;
  if (auto frontend = ReadWholeFile(settings.FrontendDir + "/version.txt")) text += "\n\nSorvane:\n" + *frontend;
  text += "\n\nWeb Server:\n" + settings.BuildCommit;
  ctx.String(200, text);
}

}  // namespace handlers
