#include "middlewares/query_param_auth.h"

#include <memory>

#include "config/settings.h"
#include "util/cookie_session.h"
#include "util/cookies.h"

namespace middlewares {
namespace {

web::Task<> LogInFromQuery(std::shared_ptr<const web::Handler> next, web::Context& ctx) {
  if (!ctx.Req().raw_query.empty()) {
    // The browser logs in afresh with the stored values, so its current login ends here.
    util::DeleteHTTPOnlyCookie(ctx, config::Get().AuthCookieName);
    util::SetLogoutCookie(ctx);
    util::StoreServersJSONValues(ctx, [&ctx](const std::string& name) { return ctx.Req().QueryParam(name); });
  }
  co_await (*next)(ctx);
}

}  // namespace

web::Handler QueryParamAuth(web::Handler next) {
  auto shared_next = std::make_shared<const web::Handler>(std::move(next));
  return [shared_next](web::Context& ctx) { return LogInFromQuery(shared_next, ctx); };
}

}  // namespace middlewares
