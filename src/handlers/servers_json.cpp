#include "handlers/servers_json.h"

namespace handlers {

// Placeholder until the servers list lands: the generated list's shape without a password.
std::string GetServersJSON(web::Context&) { return "[]"; }

}  // namespace handlers
