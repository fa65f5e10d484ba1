#include "middlewares/jupyter_workspaces.h"

#include "common/log.h"
#include "common/query_redaction.h"
#include "common/url.h"
#include "middlewares/jupyter_creation.h"
#include "middlewares/jupyter_handover.h"
#include "middlewares/protect_route.h"

namespace middlewares {
namespace {

// The hand-over cookies are used up first: a failed creation is not tried again on the next load.
web::Task<> CreateNotebook(web::Context& ctx) {
  const web::Request& request = ctx.Req();
  DeleteHandOverCookie(ctx, kNewNotebookCookie);
  std::string sql;
  if (auto escaped = request.CookieValue(kNewNotebookSQLCookie)) {
    auto unescaped = util::QueryUnescape(*escaped);
    if (!unescaped) throw web::HttpError(500, "Failed to escape SQL");
    DeleteHandOverCookie(ctx, kNewNotebookSQLCookie);
    sql = std::move(*unescaped);
  }
  const std::string session_id = JupyterSessionID(ctx);
  const std::string user_name = ctx.Param("username");
  std::optional<std::string> error = co_await createJupyterSessionFile(request, session_id, user_name);
  if (error) throw web::HttpError(500, "Error creating session file: " + *error);
  error = co_await createNewNotebook(request, user_name, sql);
  if (error) throw web::HttpError(500, "Error creating notebook: " + *error);
}

// A failed creation is logged like any other failure before the error handler answers it. Its cause may
// quote the workspace address, query included.
web::Task<> CreateThenContinue(std::shared_ptr<const web::Handler> next, web::Context& ctx) {
  try {
    co_await CreateNotebook(ctx);
  } catch (const web::HttpError& failure) {
    util::log::Error(util::RedactSecretQueryValues(failure.Message()));
    throw;
  }
  co_await (*next)(ctx);
}

web::Task<> Workspaces(std::shared_ptr<const web::Handler> next, std::shared_ptr<const web::Handler> create,
                       web::Context& ctx) {
  const web::Request& request = ctx.Req();
  if (request.method == "GET" && request.CookieValue(kNewNotebookCookie) == "true") {
    co_await (*create)(ctx);
  } else {
    co_await (*next)(ctx);
  }
}

}  // namespace

web::Handler JupyterWorkspaces(web::Handler next) {
  auto shared_next = std::make_shared<const web::Handler>(std::move(next));
  auto create = std::make_shared<const web::Handler>(
      ProtectRoute([shared_next](web::Context& ctx) { return CreateThenContinue(shared_next, ctx); }));
  return [shared_next, create](web::Context& ctx) { return Workspaces(shared_next, create, ctx); };
}

}  // namespace middlewares
