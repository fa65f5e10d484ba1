/*
 * Opens, clones, switches, reads and closes database sessions, each server call on a short-lived
 * client of its own, and combines these calls into the exchange of a session for one on another
 * database. The exchange clones, switches, then reads the information, and destroys the clone only
 * when the switch fails. Lookups by database name go through the session map in the claims. The
 * one-call helpers report a failure by throwing, while the exchange and the request lookup put its
 * text in the record they return.
 */
#include "services/db_sessions.h"

#include <thrift/TApplicationException.h>

#include "common/log.h"
#include "models/request_context.h"
#include "services/thrift_client.h"

namespace util {
namespace {

using apache::thrift::TApplicationException;

// Reports a reply that came without its value as a Thrift application exception, for example
// "connect failed: unknown result". Since it never returns, callers can use the value right after
// their test.
[[noreturn]] void MissingResult(const char* method) {
  throw TApplicationException(TApplicationException::MISSING_RESULT, std::string(method) + " failed: unknown result");
}

}  // namespace

web::Task<velmar::TSessionId> CreateDBSession(std::string username, std::string password, std::string db_name) {
  velmar::TSessionId session = co_await services::WithTimedClient([&](auto& client, auto& ctx) {
    return client.connect(ctx, std::move(username), std::move(password), std::move(db_name));
  });
  if (session.empty()) MissingResult("connect");
  co_return session;
}

web::Task<> DestroyDBSession(velmar::TSessionId session) {
  co_await services::WithTimedClient(
      [&](auto& client, auto& ctx) { return client.disconnect(ctx, std::move(session)); });
}

web::Task<velmar::TSessionId> CloneDBSession(velmar::TSessionId session) {
  velmar::TSessionId clone = co_await services::WithTimedClient(
      [&](auto& client, auto& ctx) { return client.clone_session(ctx, std::move(session)); });
  if (clone.empty()) MissingResult("clone_session");
  co_return clone;
}

web::Task<> SwitchDBSession(velmar::TSessionId session, std::string db_name) {
  co_await services::WithTimedClient(
      [&](auto& client, auto& ctx) { return client.switch_database(ctx, std::move(session), std::move(db_name)); });
}

web::Task<velmar::TSessionInfo> GetThriftSessionInfo(velmar::TSessionId session) {
  std::optional<velmar::TSessionInfo> info = co_await services::WithTimedClient(
      [&](auto& client, auto& ctx) { return client.get_session_info(ctx, std::move(session)); });
  if (!info) MissingResult("get_session_info");
  co_return std::move(*info);
}

// `claims` is held by reference, so it must outlive the await of this task.
web::Task<velmar::TSessionInfo> GetDBSessionInfo(const models::SorvaneJWTClaims& claims, std::string db_name) {
  models::SessionLookup lookup = claims.SessionsInfoMap.GetDBSessionInfo(db_name);
  if (!lookup) throw std::runtime_error(lookup.error);
  co_return co_await GetThriftSessionInfo(lookup.entry->SessionID);
}

web::Task<std::vector<velmar::TDBInfo>> GetDBAccessList(velmar::TSessionId session) {
  auto databases = co_await services::WithTimedClient(
      [&](auto& client, auto& ctx) { return client.get_databases(ctx, std::move(session)); });
  // A missing list becomes an empty one, so InaccessibleDB finds no match in it and answers true.
  co_return std::move(databases).value_or(std::vector<velmar::TDBInfo>{});
}

web::Task<ExchangedSession> ExchangeSessionID(velmar::TSessionId session, std::string db_name) {
  ExchangedSession result;
  try {
    result.session_id = co_await CloneDBSession(std::move(session));
  } catch (const std::exception& e) {
    log::Error(std::string("Failed to clone VelmarDB session: ") + e.what());
    co_return ExchangedSession{{}, std::nullopt, e.what()};
  }

  // C++ does not allow co_await inside a catch block, so the error text is carried out of it and
  // the clone is destroyed afterwards.
  std::string switch_error;
  try {
    co_await SwitchDBSession(result.session_id, db_name);
  } catch (const std::exception& e) {
    switch_error = e.what();
  }
  if (!switch_error.empty()) {
    log::Error("Failed to switch VelmarDB session: " + switch_error);
    // A failed cleanup is only logged; the caller still learns the switch's error, which is the
    // cause.
    try {
      co_await DestroyDBSession(result.session_id);
    } catch (const std::exception& e) {
      log::Error(std::string("Could not destroy cloned VelmarDB session ID: ") + e.what());
    }
    co_return ExchangedSession{{}, std::nullopt, switch_error};
  }

  // The clone survives a failure here: the record then holds both a session_id and an error, so
  // ok() is false although a session is open and still has to be closed by someone.
  try {
    result.info = co_await GetThriftSessionInfo(result.session_id);
  } catch (const std::exception& e) {
    log::Error(std::string("Could not retrieve thriftSessionInfo for new sessionId: ") + e.what());
    result.error = e.what();
  }
  co_return result;
}

web::Task<bool> InaccessibleDB(const models::DBSessionInfo& entry, std::string db_name) {
  std::vector<velmar::TDBInfo> databases;
  try {
    databases = co_await GetDBAccessList(entry.SessionID);
  } catch (const std::exception&) {
    // An unreadable list counts as no access, so a failing server never grants a database.
    co_return true;
  }
  for (const velmar::TDBInfo& db : databases)
    if (db.db_name == db_name) co_return false;
  co_return true;
}

// Needs a request whose claims and database name have already been filled in.
SessionIDLookup GetSessionID(web::Context& ctx) {
  models::SorvaneReqContext& request = models::RequestContext(ctx);
  models::SessionLookup lookup = request.Claims->SessionsInfoMap.GetDBSessionInfo(request.DBName);
  if (!lookup) return {{}, lookup.error};
  return {lookup.entry->SessionID, {}};
}

}  // namespace util
