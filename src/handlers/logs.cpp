#include <fstream>

#include "config/settings.h"
#include "handlers/operations_handlers.h"
#include "models/request_context.h"
#include "request/cookies.h"
#include "services/db_sessions.h"

namespace handlers {
namespace {

// Whether the login behind the request's auth cookie is a superuser, as one of its live sessions reports.
web::Task<bool> IsSuperuser(web::Context& ctx) {
  std::shared_ptr<const models::SorvaneJWTClaims> claims = util::GetTokenClaims(ctx);
  if (!claims) co_return false;
  const models::DBSessionInfo* entry = claims->SessionsInfoMap.GetLiveSessionInfo(models::RequestContext(ctx).DBName);
  if (entry == nullptr) co_return false;
  try {
    co_return (co_await util::GetThriftSessionInfo(entry->SessionID)).is_super;
  } catch (const std::exception&) {
    co_return false;
  }
}

}  // namespace

web::Handler Logs(std::string path) {
  return [path = std::move(path)](web::Context& ctx) -> web::Task<> {
    if (!config::Get().Development && !co_await IsSuperuser(ctx)) co_return ctx.NoContent(404);
    if (!std::ifstream(path, std::ios::binary)) co_return ctx.NoContent(404);
    // Sent from the file as it is on disk, so that a large log never has to fit in memory.
    ctx.Res().headers.Set("Content-Type", "text/plain; charset=UTF-8");
    try {
      ctx.File(path);
    } catch (const web::HttpError&) {
      ctx.Res().headers.Remove("Content-Type");
      ctx.NoContent(404);
    }
  };
}

}  // namespace handlers
