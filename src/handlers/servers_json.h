#pragma once
// The servers list: the administrator's servers file (or a generated one-entry list), with the
// custom-integration login values of the request's "servers-json" cookie session applied.
#include <string>
#include <string_view>

#include "request/cookie_session.h"
#include "web/context.h"

namespace handlers {

// The servers list bytes for this request; throws on failure (the caller logs and answers).
std::string GetServersJSON(web::Context& ctx);

// The list with the session's values (those named by `QueryParamKeys`) set as text members of its first
// entry, re-encoded with sorted members and two-blank indentation. A list without entries (an empty array or
// object) comes back re-encoded but otherwise unchanged. Throws when the bytes are not JSON, when the root is
// neither array nor object ("Could not parse JSON children"), or when a value must go into a first entry
// that is not an object.
std::string modifyServersJSON(const util::SessionValues& session, std::string_view list_bytes);

web::Task<> ServersJSON(web::Context& ctx);       // GET /servers.json
web::Task<> SetServersJSON(web::Context& ctx);    // /_internal/set-servers-json (six methods)
web::Task<> ClearServersJSON(web::Context& ctx);  // /_internal/clear-servers-json (six methods)

}  // namespace handlers
