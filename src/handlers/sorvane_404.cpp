/*
 * Serves the index page in place of a 404 and leaves other errors to the framework's default
 * handler. The page runs through its own small middleware chain, and a failure inside that chain
 * is logged and answered like an ordinary error.
 */
#include "handlers/sorvane_404.h"

#include "common/log.h"
#include "handlers/app_index.h"
#include "middlewares/app_index_session_exchange.h"
#include "middlewares/extend_context.h"
#include "web/app.h"

namespace handlers {
namespace {

// A fresh request context, the deep link's session exchange, then the page.
const web::Handler& IndexChain() {
  // Built on the first 404 and then shared. ExtendContext comes first because the session exchange
  // reads the request context it sets.
  static const web::Handler chain =
      web::Wrap({middlewares::ExtendContext, middlewares::AppIndexSessionExchange}, AppIndex);
  return chain;
}

std::string ErrorText(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& failure) {
    return failure.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

web::Task<> Sorvane404(std::exception_ptr error, web::Context& ctx) {
  // An answer that has already gone out cannot be replaced.
  if (ctx.Committed()) co_return;
  if (web::ErrorStatus(error).first != 404) {
    co_await web::DefaultErrorHandler(error, ctx);
    co_return;
  }
  // C++ does not allow co_await inside a catch block, so the exception is kept here and answered
  // after it.
  std::exception_ptr index_error;
  try {
    co_await IndexChain()(ctx);
  } catch (...) {
    index_error = std::current_exception();
  }
  if (index_error) {
    util::log::Error(ErrorText(index_error));
    co_await web::DefaultErrorHandler(index_error, ctx);
  }
}

}  // namespace handlers
