#include "middlewares/query_param_auth.h"

namespace middlewares {

// Placeholder until the servers list lands.
web::Handler QueryParamAuth(web::Handler next) { return next; }

}  // namespace middlewares
