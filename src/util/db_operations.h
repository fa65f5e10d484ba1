#pragma once
// One-call operations of the web API on the database server, each over a fresh client.
#include <string>

#include "web/asio_common.h"

namespace util {

// The database server's version text.
web::Task<std::string> GetVelmarDBVersion();

// Asks the database server to interrupt the query of `query_session`, in the name of `interrupt_session`.
web::Task<> SendInterrupt(std::string query_session, std::string interrupt_session);

}  // namespace util
