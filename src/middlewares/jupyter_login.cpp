/*
 * Runs Login ahead of the next handler; a request without a session identifier throws there,
 * before any hand-over cookie is set.
 */
#include "middlewares/jupyter_login.h"

#include "common/url.h"
#include "middlewares/jupyter_handover.h"
#include "web/steps.h"

namespace middlewares {
namespace {

bool Login(web::Context& ctx) {
  web::Request& request = ctx.Req();
  request.headers.Set(kJupyterSessionHeader, JupyterSessionID(ctx));
  if (!request.QueryParam("newnotebook").empty()) {
    SetHandOverCookie(ctx, kNewNotebookCookie, "true");
    // Escaped because a cookie value cannot hold a semicolon or a line break; CreateNotebook
    // unescapes it.
    if (std::string sql = request.QueryParam("sql"); !sql.empty())
      SetHandOverCookie(ctx, kNewNotebookSQLCookie, util::QueryEscape(sql));
  }
  return true;
}

}  // namespace

web::Handler JupyterLogin(web::Handler next) { return web::BeforeNext(std::move(next), Login); }

}  // namespace middlewares
