#include "middlewares/extend_context.h"

#include <openssl/rand.h>

#include "config/settings.h"
#include "util/db_context.h"
#include "util/log.h"
#include "util/url.h"

namespace middlewares {
namespace {

std::array<uint8_t, 16> RandomUUID() {
  std::array<uint8_t, 16> uuid;
  if (RAND_bytes(uuid.data(), uuid.size()) != 1) throw std::runtime_error("random source failed");
  uuid[6] = (uuid[6] & 0x0f) | 0x40;  // version 4
  uuid[8] = (uuid[8] & 0x3f) | 0x80;  // RFC 4122 variant
  return uuid;
}

// The Referer's database; with SAML on, only a Referer from this very host counts.
std::string DBNameFromReferer(const util::Url& referer, const web::Request& request) {
  if (config::Get().SAMLEnabled && referer.host != request.Host()) return {};
  return util::URLPathExtractDBContext(referer.path);
}

web::Task<> RunWithContext(std::shared_ptr<const web::Handler> next, web::Context& ctx) {
  ctx.Set(NewSorvaneReqContext(ctx));
  co_await (*next)(ctx);
}

}  // namespace

std::shared_ptr<models::SorvaneReqContext> NewSorvaneReqContext(web::Context& ctx) {
  const web::Request& request = ctx.Req();
  auto context = std::make_shared<models::SorvaneReqContext>();
  context->UsesTokenAuth = request.CookieValue(config::Get().AuthCookieName).has_value();

  const std::string referer_text(request.headers.Get("Referer").value_or(""));
  std::string error;
  std::optional<util::Url> referer = util::Url::Parse(referer_text, &error);
  if (!referer) {
    util::log::Error("Could not parse Referer header: " + referer_text);
    ctx.NoContent(400);
    throw web::HttpError(400, error);
  }
  context->DBName = DBNameFromReferer(*referer, request);
  context->Fingerprint = RandomUUID();
  return context;
}

web::Handler ExtendContext(web::Handler next) {
  auto shared_next = std::make_shared<const web::Handler>(std::move(next));
  return [shared_next](web::Context& ctx) { return RunWithContext(shared_next, ctx); };
}

}  // namespace middlewares
