#include "middlewares/jupyter_login.h"

#include "middlewares/jupyter_handover.h"
#include "util/url.h"

namespace middlewares {
namespace {

web::Task<> Login(std::shared_ptr<const web::Handler> next, web::Context& ctx) {
  web::Request& request = ctx.Req();
  request.headers.Set(kJupyterSessionHeader, JupyterSessionID(ctx));
  if (!request.QueryParam("newnotebook").empty()) {
    SetHandOverCookie(ctx, kNewNotebookCookie, "true");
    if (std::string sql = request.QueryParam("sql"); !sql.empty())
      SetHandOverCookie(ctx, kNewNotebookSQLCookie, util::QueryEscape(sql));
  }
  co_await (*next)(ctx);
}

}  // namespace

web::Handler JupyterLogin(web::Handler next) {
  auto shared_next = std::make_shared<const web::Handler>(std::move(next));
  return [shared_next](web::Context& ctx) { return Login(shared_next, ctx); };
}

}  // namespace middlewares
