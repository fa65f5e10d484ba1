/*
 * Answers at once; the co_return is what makes this a coroutine.
 */
#include "handlers/data_catalog_404.h"

namespace handlers {

web::Task<> DataCatalog404(web::Context& ctx) {
  ctx.NoContent(404);
  co_return;
}

}  // namespace handlers
