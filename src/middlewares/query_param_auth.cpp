#include "middlewares/query_param_auth.h"

#include <memory>

#include "config/settings.h"
#include "request/cookie_session.h"
#include "request/cookies.h"
#include "web/steps.h"

namespace middlewares {
namespace {

bool LogInFromQuery(web::Context& ctx) {
  if (!ctx.Req().raw_query.empty()) {
    // The browser logs in afresh with the stored values, so its current login ends here.
    util::DeleteHTTPOnlyCookie(ctx, config::Get().AuthCookieName);
    util::SetLogoutCookie(ctx);
    util::StoreServersJSONValues(ctx, [&ctx](const std::string& name) { return ctx.Req().QueryParam(name); });
  }
  return true;
}

}  // namespace

web::Handler QueryParamAuth(web::Handler next) { return web::BeforeNext(std::move(next), LogInFromQuery); }

}  // namespace middlewares
