#pragma once
// Errors that nobody below caught: each ends only the connection (or tunnel, or stream) whose work threw it,
// with one line at error level, and an I/O thread goes on after whatever escapes one of its handlers.
#include <exception>
#include <string_view>

#include "web/asio_common.h"

namespace web {

// Logs at error level: `where` (whose work ended, as "connection from 10.0.0.1:5000"), " ended by an error: "
// and the error's text.
void LogEscapedError(std::string_view where, std::exception_ptr error);

// Runs `context` until it is stopped or has no more work. An exception that escapes a handler is logged as
// above and the context runs on: the work that threw is lost, the other connections of the context are not.
void RunContext(asio::io_context& context);

}  // namespace web
