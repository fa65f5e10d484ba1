#include "middlewares/extend_context.h"

#include "common/log.h"
#include "common/query_redaction.h"
#include "common/url.h"
#include "common/uuid.h"
#include "config/settings.h"
#include "frontend/db_context.h"
#include "web/steps.h"

namespace middlewares {
namespace {

// The Referer's database; with SAML on, only a Referer from this very host counts.
std::string DBNameFromReferer(const util::Url& referer, const web::Request& request) {
  if (config::Get().SAMLEnabled && referer.host != request.Host()) return {};
  return util::URLPathExtractDBContext(referer.path);
}

}  // namespace

std::shared_ptr<models::SorvaneReqContext> NewSorvaneReqContext(web::Context& ctx) {
  const web::Request& request = ctx.Req();
  auto context = std::make_shared<models::SorvaneReqContext>();
  context->UsesTokenAuth = request.CookieView(config::Get().AuthCookieName).has_value();

  context->Fingerprint = util::NewUUIDv4();
  const std::optional<std::string_view> referer_header = request.headers.Get("Referer");
  if (!referer_header || referer_header->empty()) return context;  // no page, so no database named by one

  const std::string referer_text(*referer_header);
  std::string error;
  std::optional<util::Url> referer = util::Url::Parse(referer_text, &error);
  if (!referer) {
    util::log::Error("Could not parse Referer header: " + util::RedactSecretQueryValues(referer_text));
    ctx.NoContent(400);
    throw web::HttpError(400, error);
  }
  context->DBName = DBNameFromReferer(*referer, request);
  return context;
}

web::Handler ExtendContext(web::Handler next) {
  return web::BeforeNext(std::move(next), [](web::Context& ctx) {
    try {
      ctx.Set(NewSorvaneReqContext(ctx));
    } catch (const web::HttpError&) {
      return false;  // a Referer that does not parse: answered 400 already
    }
    return true;
  });
}

}  // namespace middlewares
