#pragma once
#include "web/context.h"

namespace handlers {

// GET /jupyter-desktop: asks the notebook desktop for its status with the configured access token and
// answers with the status it gave (no body); 503 when it cannot be asked.
web::Task<> JupyterDesktop(web::Context& ctx);

}  // namespace handlers
