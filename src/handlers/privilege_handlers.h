#pragma once
// The roles and privileges of the login's database sessions, under "/session" (all guarded).
#include "web/context.h"

namespace handlers {

web::Task<> FetchRoles(web::Context& ctx);              // GET /session/roles, /session/roles/:role
web::Task<> FetchSessionPrivileges(web::Context& ctx);  // GET /session/privileges, /session/privileges/:dbName
web::Task<> FetchTablePrivileges(web::Context& ctx);    // GET /session/privileges/table/:tableName

}  // namespace handlers
