#include "middlewares/data_catalog_cache.h"

#include <memory>

namespace middlewares {
namespace {

web::Task<> Run(std::shared_ptr<const web::Handler> next, web::Context& ctx) {
  // The target as received, query included: a manifest asked for with a query is cached like any file.
  const bool manifest = ctx.Req().target.ends_with("/manifest.json");
  ctx.Res().headers.Set("Cache-Control", manifest ? "no-cache, no-store, must-revalidate" : "max-age=31536000");
  co_await (*next)(ctx);
}

}  // namespace

web::Handler DataCatalogCache(web::Handler next) {
  auto shared_next = std::make_shared<const web::Handler>(std::move(next));
  return [shared_next](web::Context& ctx) { return Run(shared_next, ctx); };
}

}  // namespace middlewares
