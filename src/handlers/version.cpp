/*
 * Answers with a plain-text report of the database version, the frontend's version.txt and the web
 * server's build commit. The database version is required, while an unreadable frontend file just
 * leaves its section out.
 */
#include "common/files.h"
#include "config/settings.h"
#include "handlers/operations_handlers.h"
#include "services/db_operations.h"

namespace handlers {

web::Task<> Version(web::Context& ctx) {
  const auto& settings = config::Get();
  std::string version;
  try {
    version = co_await util::GetVelmarDBVersion();
  } catch (const std::exception& e) {
    // Thrown rather than written here, so that the application's error handler forms the answer.
    throw web::HttpError(500, std::string("Could not get VelmarDB version: ") + e.what());
  }
  std::string text = "VelmarDB:\n" + version;
  std::string unreadable;  // no "Sorvane:" section then
  if (auto frontend = util::ReadWholeFile(settings.FrontendDir + "/version.txt", &unreadable)) {
    text += "\n\nSorvane:\n" + *frontend;
  }
  text += "\n\nWeb Server:\n" + settings.BuildCommit;
  ctx.String(200, text);
}

}  // namespace handlers
