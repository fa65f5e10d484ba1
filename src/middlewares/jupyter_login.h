#pragma once
#include "web/context.h"

namespace middlewares {

// The hub login (behind the route guard): hands the user's database session to the hub in the session
// header and, when the query asks for a new notebook ("newnotebook", optionally "sql"), sets the hand-over
// cookies that the workspace step reads.
web::Handler JupyterLogin(web::Handler next);

}  // namespace middlewares
