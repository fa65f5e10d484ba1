#pragma once
// What the hub login hands on to the notebook creation: the session header and two short-lived cookies.
#include <string>

#include "web/context.h"

namespace middlewares {

// Carries the user's database session to the hub; set only by the hub login.
inline constexpr const char* kJupyterSessionHeader = "X-Tallux-SessionID";
inline constexpr const char* kNewNotebookCookie = "newnotebook";
inline constexpr const char* kNewNotebookSQLCookie = "newnotebooksql";

// HttpOnly, path "/", five minutes.
void SetHandOverCookie(web::Context& ctx, const std::string& name, const std::string& value);
// Empty, path "/", expired at the epoch with Max-Age 0, HttpOnly.
void DeleteHandOverCookie(web::Context& ctx, const std::string& name);

// The session identifier of the request's database; HttpError 500 "Failed to get session ID from request"
// when the request has none.
std::string JupyterSessionID(web::Context& ctx);

}  // namespace middlewares
