#pragma once
// The framework's ready-made global steps: access log, panic recovery, gzip.
#include <functional>
#include <string>

#include "web/app.h"
#include "web/context.h"

namespace web {

// Writes one line per request once its answer has been sent. An error of the inner chain is handed to the
// app's error handler first, so that the line records the final status.
using AccessLineFormat = std::function<std::string(Context&)>;
using AccessLineWriter = std::function<void(std::string_view line)>;
Middleware AccessLog(const App& app, AccessLineFormat format, AccessLineWriter writer);

// Turns an unexpected exception (anything but an HttpError) into a 500 after printing
// "[PANIC RECOVER] " and its text on standard output.
Middleware Recover();

// Compresses the answer with gzip when the client accepts it, unless `skip` says otherwise.
Middleware Gzip(std::function<bool(Context&)> skip);

}  // namespace web
