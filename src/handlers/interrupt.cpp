#include "common/log.h"
#include "config/settings.h"
#include "handlers/operations_handlers.h"
#include "request/cookies.h"
#include "services/db_operations.h"

namespace handlers {

web::Task<> Interrupt(web::Context& ctx) {
  const auto& settings = config::Get();
  if (!settings.QueryInterrupt) {
    util::log::Error("Query Interrupt not enabled in VelmarDB");
    co_return ctx.String(500, "Could not send interrupt");
  }
  const std::string own_session = util::GetSessionIDFromCtx(ctx);  // answers 500 itself when there is none
  std::string interrupt_session = ctx.Req().QueryParam("session-id");
  // A browser in token mode holds only the placeholder, never a real identifier.
  if (interrupt_session.empty() || interrupt_session == settings.SubstituteSessionID) interrupt_session = own_session;
  try {
    co_await util::SendInterrupt(own_session, interrupt_session);
  } catch (const std::exception& e) {
    util::log::Error(std::string("Sending interrupt failed") + e.what());
    co_return ctx.String(500, "Could not send interrupt");
  }
  ctx.NoContent(200);
}

}  // namespace handlers
