#pragma once
// One-call operations of the web API on the database server, each over a fresh client.
#include <cstdint>
#include <optional>
#include <string>

#include "velmar_types.h"
#include "web/asio_common.h"

namespace util {

// The database server's version text.
web::Task<std::string> GetVelmarDBVersion();

// Asks the database server to interrupt the query of `query_session`, in the name of `interrupt_session`.
web::Task<> SendInterrupt(std::string query_session, std::string interrupt_session);

// Has the database server validate `query` for `session`; throws what the call throws.
web::Task<> ValidateSQL(velmar::TSessionId session, std::string query);

// The dashboard `dashboard_id` as the session sees it; none when the reply carries none.
web::Task<std::optional<velmar::TDashboard>> GetDashboard(velmar::TSessionId session, int32_t dashboard_id);

}  // namespace util
