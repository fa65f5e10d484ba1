#pragma once
#include "web/context.h"

namespace middlewares {

// The lab's workspace request. A GET carrying the hand-over cookie "newnotebook" with the value "true" first
// passes the route guard and creates the new notebook (session file, notebook, workspace that opens it);
// every other request goes on untouched.
web::Handler JupyterWorkspaces(web::Handler next);

}  // namespace middlewares
