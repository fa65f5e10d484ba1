/*
 * Answers with the idle and maximum session durations from the settings, passed on as configured
 * without converting them here.
 */
#include "config/settings.h"
#include "handlers/session_handlers.h"

#include <nlohmann/json.hpp>

namespace handlers {

web::Task<> SessionDurations(web::Context& ctx) {
  const config::sessionTimeoutDurations& timeouts = config::Get().SessionTimeouts;
  nlohmann::ordered_json answer{{"idleSessionDuration", timeouts.IdleSessionDuration},
                                {"maxSessionDuration", timeouts.MaxSessionDuration}};
  ctx.JSON(200, answer.dump());
  co_return;
}

}  // namespace handlers
