#pragma once
// The servers list: the administrator's servers file (or a generated one-entry list), with the
// custom-integration login values of the request's "servers-json" cookie session applied.
#include <string>

#include "web/context.h"

namespace handlers {

// The servers list bytes for this request; throws on failure (the caller logs and answers).
std::string GetServersJSON(web::Context& ctx);

}  // namespace handlers
