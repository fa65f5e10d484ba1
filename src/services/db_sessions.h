#pragma once
// Changes to database sessions: each one-call helper opens a fresh service client, makes its call and
// releases the client. Failures arrive as exceptions whose what() is the error's text (a database
// exception as "TDBException({ErrorMsg:...})").
#include <optional>
#include <string>
#include <vector>

#include "models/claims.h"
#include "velmar_types.h"
#include "web/asio_common.h"
#include "web/context.h"

namespace util {

// A reply without the session identifier or record that the caller needs is an error.
web::Task<velmar::TSessionId> CreateDBSession(std::string username, std::string password, std::string db_name);
web::Task<> DestroyDBSession(velmar::TSessionId session);
web::Task<velmar::TSessionId> CloneDBSession(velmar::TSessionId session);
web::Task<> SwitchDBSession(velmar::TSessionId session, std::string db_name);
web::Task<velmar::TSessionInfo> GetThriftSessionInfo(velmar::TSessionId session);
// Looks the database up in the claims first (no client is opened when there is no entry).
web::Task<velmar::TSessionInfo> GetDBSessionInfo(const models::SorvaneJWTClaims& claims, std::string db_name);
web::Task<std::vector<velmar::TDBInfo>> GetDBAccessList(velmar::TSessionId session);

// A new session of the same login on `db_name`, made from a clone of `session` (which stays as it is).
struct ExchangedSession {
  velmar::TSessionId session_id;  // set when the clone exists, also when only its information failed
  std::optional<velmar::TSessionInfo> info;
  std::string error;
  bool ok() const { return error.empty(); }
};
web::Task<ExchangedSession> ExchangeSessionID(velmar::TSessionId session, std::string db_name);

// True when the session may not use `db_name` (case matters) or its database list cannot be read.
web::Task<bool> InaccessibleDB(const models::DBSessionInfo& entry, std::string db_name);

// The session identifier of the request's database in the request's claims, or the lookup's error.
struct SessionIDLookup {
  velmar::TSessionId session_id;
  std::string error;
  bool ok() const { return error.empty(); }
};
SessionIDLookup GetSessionID(web::Context& ctx);

}  // namespace util
