/*
 * Turns exceptions that nothing else caught into one log line each, and keeps an I/O thread
 * running its context after one escapes a handler.
 */
#include "web/escaped_errors.h"

#include <string>

#include "common/log.h"

namespace web {

void LogEscapedError(std::string_view where, std::exception_ptr error) {
  std::string text;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& failure) {
    text = failure.what();
  } catch (...) {
    text = "an exception of an unknown type";
  }
  util::log::Error(std::string(where) + " ended by an error: " + text);
}

void RunContext(asio::io_context& context) {
  for (;;) {
    try {
      // Asio allows run() to be called again after a handler threw, without restart(); a normal
      // return ends the loop.
      context.run();
      return;
    } catch (...) {
      LogEscapedError("a handler of an I/O thread", std::current_exception());
    }
  }
}

}  // namespace web
