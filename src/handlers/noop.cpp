/*
 * Answers 501 with a fixed text and does nothing else.
 */
#include "handlers/noop.h"

namespace handlers {

web::Task<> Noop(web::Context& context) {
  context.String(501, "No op handler should never be reached!");
  co_return;
}

}  // namespace handlers
