#pragma once
// Small routes for operators and the browser application: version, query interrupt, log files.
#include <string>

#include "web/context.h"

namespace handlers {

// GET /version.txt: the database server's version, the front end's version file when readable, the build.
web::Task<> Version(web::Context& ctx);

// GET /thrift/interrupt (guarded): interrupts the query of the request's session, in the name of the
// session named by "session-id" or of the request's own.
web::Task<> Interrupt(web::Context& ctx);

// GET /logs/...: the log file at `path` as plain text; outside development mode to a superuser only.
web::Handler Logs(std::string path);

}  // namespace handlers
