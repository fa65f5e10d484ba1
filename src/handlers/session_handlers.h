#pragma once
// The routes under "/session": log in, add a database, log out, validate, durations, database list.
#include "web/context.h"

namespace handlers {

web::Task<> CreateSession(web::Context& ctx);            // POST /session/create
web::Task<> ExchangeSession(web::Context& ctx);          // POST /session/exchange (guarded)
web::Task<> DestroySession(web::Context& ctx);           // DELETE /session/destroy (guarded)
web::Task<> DestroyAllSessions(web::Context& ctx);       // DELETE /session/destroy/all (guarded)
web::Task<> ValidateSession(web::Context& ctx);          // GET /session/validate
web::Task<> SessionDurations(web::Context& ctx);         // GET /session/durations (guarded)
web::Task<> SessionDurationsCurrent(web::Context& ctx);  // GET /session/durations/current
web::Task<> SessionGetDatabases(web::Context& ctx);      // GET /session/db-access-list (guarded)

}  // namespace handlers
