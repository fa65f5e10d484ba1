#pragma once
// The HTTP application: global middlewares, the route table with groups, and the error handler.
#include <exception>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "web/context.h"
#include "web/router.h"

namespace web {

// Every method a catch-all route or a proxy route takes.
inline const std::vector<std::string_view> kEveryMethod = {"CONNECT", "DELETE",   "GET", "HEAD",  "OPTIONS", "PATCH",
                                                           "POST",    "PROPFIND", "PUT", "TRACE", "REPORT"};

// The body bound of a route that names none, as common servers have it: large bodies only where a route needs them.
inline constexpr uint64_t kDefaultBodyLimit = uint64_t{1} << 20;

// Answers an error that left a request's chain; must write nothing once an answer has begun.
using ErrorHandler = std::function<Task<>(std::exception_ptr error, Context& context)>;

// The end of a route that exists only to carry middlewares: the not-found error.
Task<> NotFoundHandler(Context& context);

class App;

class Group {
 public:
  // Adding a middleware also registers the prefix and prefix + "/*" for every method, ending in not-found;
  // those routes carry the middlewares the group holds at that moment.
  void Use(Middleware middleware);
  void Add(std::string_view method, std::string_view path, Handler handler, std::vector<Middleware> own = {},
           BodyBound body = {});
  void Add(const std::vector<std::string_view>& methods, std::string_view path, Handler handler,
           std::vector<Middleware> own = {}, BodyBound body = {});

 private:
  friend class App;
  Group(App& app, std::string prefix) : app_(app), prefix_(std::move(prefix)) {}
  App& app_;
  std::string prefix_;
  std::vector<Middleware> middlewares_;
};

class App {
 public:
  App();

  // Global middlewares, outermost first; they wrap every request after routing. Add all before serving.
  void Use(Middleware middleware);
  // `body`: the route's bound when it takes bodies beyond the default one.
  void Add(std::string_view method, std::string_view path, Handler handler, std::vector<Middleware> own = {},
           BodyBound body = {});
  void Add(const std::vector<std::string_view>& methods, std::string_view path, Handler handler,
           std::vector<Middleware> own = {}, BodyBound body = {});
  // A route that reads its body itself, as a stream of at most `body_limit` bytes (request_body.h).
  void AddStreamed(std::string_view method, std::string_view path, uint64_t body_limit, Handler handler,
                   std::vector<Middleware> own = {});
  // The bound of routes that name none, and of requests that no route takes. A streamed default with limit 0
  // reads no body at all: the connection ends after the answer.
  void SetDefaultBody(BodyBound body) { default_body_ = body; }
  // How the request's body is taken: read whole up to the bound before the chain runs, or streamed by the
  // handler. Known before a byte of the body is read, so that a body beyond its route's bound never is.
  BodyBound BodyBoundOf(std::string_view method, std::string_view path) const;
  Group MakeGroup(std::string prefix) { return Group(*this, std::move(prefix)); }

  void SetErrorHandler(ErrorHandler handler) { error_handler_ = std::move(handler); }
  // Hands an error to the error handler; an error of the error handler itself gets the default answer.
  Task<> HandleError(std::exception_ptr error, Context& context) const;

  // Routes the request and runs the chain; every error is answered through the error handler. Throws only
  // when a streamed answer broke off (Response::broken), so that the connection is closed.
  Task<> Serve(Context& context) const;

 private:
  Router router_;
  BodyBound default_body_{.limit = kDefaultBodyLimit};
  std::vector<Middleware> global_;
  Handler chain_;  // the global middlewares around the chosen route's handler
  ErrorHandler error_handler_;
};

// The framework's own error answer: JSON {"message": ...} with the error's status (500 for anything but an
// HttpError); HEAD gets the status alone; nothing once an answer has begun.
Task<> DefaultErrorHandler(std::exception_ptr error, Context& context);

// The status and message an error is answered with.
std::pair<int, std::string> ErrorStatus(std::exception_ptr error);

// Applies `middlewares` (outermost first) around `handler`.
Handler Wrap(const std::vector<Middleware>& middlewares, Handler handler);

}  // namespace web
