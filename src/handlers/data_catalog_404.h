#pragma once
#include "web/context.h"

namespace handlers {

// GET "/data-catalog/*" while the local data catalog is off: 404 with no body, and no error (so the path does
// not get the index page).
web::Task<> DataCatalog404(web::Context& ctx);

}  // namespace handlers
