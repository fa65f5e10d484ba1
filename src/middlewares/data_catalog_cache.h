#pragma once
// Caching of the data catalog's files: its manifest is always fetched afresh, everything else is kept a year.
#include "web/context.h"

namespace middlewares {

web::Handler DataCatalogCache(web::Handler next);

}  // namespace middlewares
