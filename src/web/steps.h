#pragma once
// The framework's ready-made global steps: access log, panic recovery, gzip.
#include <functional>
#include <string>

#include "web/app.h"
#include "web/context.h"

namespace web {

// How a step ends the chain: a step that answers the request itself writes its answer and returns without
// calling the next step (BeforeNext: `act` returns false; a step that acts after the rest of the chain returns
// once it has answered). It throws web::HttpError only when the answer is the error handler's to write. (A throw
// after an answer ends the same way, since the error handler leaves a written answer alone, Recover passes an
// HttpError on without a line and the access line records the status sent; but it reads as the handler's answer.)
//
// A step that acts only before the rest of the chain: `act` runs when the step is called and says whether the
// chain goes on (false: it has answered). The step then hands back the next step's own task, so that it costs
// no coroutine of its own; an error of `act` leaves at the call, inside the caller's co_await.
template <class Act>
Handler BeforeNext(Handler next, Act act) {
  return [next = std::move(next), act = std::move(act)](Context& context) -> Task<> {
    if (!act(context)) return Finished();
    return next(context);
  };
}
// Writes one line per request once its answer has been sent. An error of the inner chain is handed to the
// app's error handler first, so that the line records the final status. An answer that switches protocols
// gets its line when the connection it hands over closes, with the traffic of that connection in the answer's
// `bytes_sent` and `taken_over`.
using AccessLineFormat = std::function<std::string(Context&)>;
using AccessLineWriter = std::function<void(std::string_view line)>;
Middleware AccessLog(const App& app, AccessLineFormat format, AccessLineWriter writer);

// Turns an unexpected exception (anything but an HttpError) into a 500 after printing
// "[PANIC RECOVER] " and its text on standard output.
Middleware Recover();

// Compresses the answer with gzip when the client accepts it, unless `skip` says otherwise.
Middleware Gzip(std::function<bool(Context&)> skip);

}  // namespace web
