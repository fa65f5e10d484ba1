#include "middlewares/data_catalog_cache.h"
#include "web/steps.h"

#include <memory>

namespace middlewares {
namespace {

bool Run(web::Context& ctx) {
  // The target as received, query included: a manifest asked for with a query is cached like any file.
  const bool manifest = ctx.Req().target.ends_with("/manifest.json");
  ctx.Res().headers.Set("Cache-Control", manifest ? "no-cache, no-store, must-revalidate" : "max-age=31536000");
  return true;
}

}  // namespace

web::Handler DataCatalogCache(web::Handler next) { return web::BeforeNext(std::move(next), Run); }

}  // namespace middlewares
