/*
 * Looks up the roles of the user or role named in the path and answers them as a JSON array. The
 * name must decode first, otherwise the answer is 500; a missing live session or a failed lookup
 * both end in the same 404, and only the log tells them apart.
 */
#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "common/log.h"
#include "common/url.h"
#include "handlers/json_answer.h"
#include "handlers/privilege_handlers.h"
#include "models/request_context.h"
#include "services/db_roles.h"

namespace handlers {
namespace {

// Why a query component does not decode: the first "%" without two hexadecimal digits.
std::string EscapeError(const std::string& raw) {
  // For "a%2" the "%" is at 1 and 1 + 2 reaches the size 3, so "%2" is quoted; for "%zz1" it is
  // "%zz".
  for (size_t i = raw.find('%'); i != std::string::npos; i = raw.find('%', i + 1)) {
    if (i + 2 >= raw.size() || !std::isxdigit(uint8_t(raw[i + 1])) || !std::isxdigit(uint8_t(raw[i + 2]))) {
      return "invalid URL escape \"" + raw.substr(i, 3) + "\"";
    }
  }
  return "invalid URL escape";
}

}  // namespace

web::Task<> FetchRoles(web::Context& ctx) {
  models::SorvaneReqContext& request = models::RequestContext(ctx);
  const std::string raw = ctx.Param("role");
  std::optional<std::string> name = util::QueryUnescape(raw);
  if (!name) {
    const std::string text = "Could not evaluate role '" + raw + "'";
    util::log::Error(text + EscapeError(raw));
    co_return ctx.String(500, text);
  }

  const models::DBSessionInfo* entry = request.Claims->SessionsInfoMap.GetLiveSessionInfo(request.DBName);
  std::optional<std::vector<std::string>> roles;
  // Assumes the missing session until a lookup succeeds and clears it or fails and replaces it.
  std::string error = "Could not retrieve implicit SessionInfo";
  if (entry != nullptr) {
    try {
      roles = co_await services::GetDBRoles(*entry, *name);
      error.clear();
    } catch (const std::exception& e) {
      error = e.what();
    }
  }
  if (!error.empty()) {
    // An empty name is reported as the session's own user when there is a session to take it from.
    const std::string who = name->empty() && entry != nullptr ? entry->Username : *name;
    const std::string text = "Could not fetch roles for user/role '" + who + "'";
    util::log::Error(text + error);
    co_return ctx.String(404, text);
  }
  AnswerJSON(ctx, 200, roles ? nlohmann::ordered_json(*roles) : nlohmann::ordered_json(nullptr));
}

}  // namespace handlers
