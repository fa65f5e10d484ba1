#pragma once
// The per-database front-end settings under "/configuration" (behind the group's guard).
#include "web/context.h"

namespace handlers {

// POST /configuration/db: stores the body as the settings of the session's database; only a superuser or a
// holder of the role "sorvane_db_config" may.
web::Task<> ConfigurationDBCreate(web::Context& ctx);
// GET /configuration/db: the settings of the session's database.
web::Task<> ConfigurationDBRead(web::Context& ctx);

}  // namespace handlers
