/*
 * Routes requests and runs them through nested middlewares, with one place for errors. Serve
 * stores the chosen handler in the context and then starts the chain, whose innermost step,
 * CallRoute, fetches it back; this lets one prebuilt chain serve every route. Group and route
 * middlewares are wrapped around the handler when the route is added, so they run inside the
 * global ones. An exception that leaves the chain goes to HandleError.
 */
#include "web/app.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "common/log.h"

namespace web {
namespace {

Task<> MethodNotAllowedHandler(Context&) { throw HttpError(405, "Method Not Allowed"); }

// Named objects, because Serve keeps a pointer to the handler in the context.
const Handler kNotFound = NotFoundHandler;
const Handler kMethodNotAllowed = MethodNotAllowedHandler;

// The innermost step of the global chain: the handler the router chose.
Task<> CallRoute(Context& context) { return (*context.RouteHandler())(context); }

}  // namespace

Task<> NotFoundHandler(Context&) { throw HttpError(404, "Not Found"); }

Handler Wrap(const std::vector<Middleware>& middlewares, Handler handler) {
  // Wrapping from the last to the first makes the first outermost: {a, b} gives a(b(handler)).
  for (auto it = middlewares.rbegin(); it != middlewares.rend(); ++it) handler = (*it)(std::move(handler));
  return handler;
}

std::pair<int, std::string> ErrorStatus(std::exception_ptr error) {
  try {
    // Rethrowing lets the catch clauses sort by type; the text of other exceptions stays out of
    // the answer.
    std::rethrow_exception(error);
  } catch (const HttpError& http) {
    return {http.Status(), http.Message()};
  } catch (...) {
    return {500, "Internal Server Error"};
  }
}

Task<> DefaultErrorHandler(std::exception_ptr error, Context& context) {
  if (context.Committed()) co_return;
  auto [status, message] = ErrorStatus(error);
  if (context.Req().method == "HEAD") {
    context.NoContent(status);
  } else {
    context.JSON(status, nlohmann::json{{"message", message}}.dump() + "\n");
  }
}

void Group::Use(Middleware middleware) {
  middlewares_.push_back(std::move(middleware));
  // Registered again on every addition: the later routes replace the earlier ones.
  Add(kEveryMethod, "", NotFoundHandler);
  Add(kEveryMethod, "/*", NotFoundHandler);
}

void Group::Add(std::string_view method, std::string_view path, Handler handler, std::vector<Middleware> own,
                BodyBound body) {
  // A copy of the list as it stands now: a middleware added to the group later does not reach this
  // route. Group middlewares come before the route's own and so run outside them.
  std::vector<Middleware> all = middlewares_;
  all.insert(all.end(), own.begin(), own.end());
  app_.Add(method, prefix_ + std::string(path), std::move(handler), std::move(all), body);
}

void Group::Add(const std::vector<std::string_view>& methods, std::string_view path, Handler handler,
                std::vector<Middleware> own, BodyBound body) {
  for (auto method : methods) Add(method, path, handler, own, body);
}

App::App() : chain_(CallRoute), error_handler_(DefaultErrorHandler) {}

void App::Use(Middleware middleware) {
  global_.push_back(std::move(middleware));
  // Rebuilt from the full list, since wrapping the existing chain_ would put the newest middleware
  // outermost.
  chain_ = Wrap(global_, CallRoute);
}

void App::Add(std::string_view method, std::string_view path, Handler handler, std::vector<Middleware> own,
              BodyBound body) {
  router_.Add(method, path, Wrap(own, std::move(handler)), body);
}

void App::AddStreamed(std::string_view method, std::string_view path, uint64_t body_limit, Handler handler,
                      std::vector<Middleware> own) {
  router_.Add(method, path, Wrap(own, std::move(handler)), BodyBound{.limit = body_limit, .streamed = true});
}

BodyBound App::BodyBoundOf(std::string_view method, std::string_view path) const {
  RouteMatch match = router_.Find(method, path);
  // A limit of 0 marks a route that names no bound.
  if (!match.route || match.route->body.limit == 0) return default_body_;
  BodyBound own = match.route->body;
  // With a default of 4 MiB, a route bound of 2 MiB becomes 4 MiB and one of 8 MiB stays. Streamed
  // routes keep their exact limit.
  if (!own.streamed) own.limit = std::max(own.limit, default_body_.limit);  // a raised default raises all
  return own;
}

void App::Add(const std::vector<std::string_view>& methods, std::string_view path, Handler handler,
              std::vector<Middleware> own, BodyBound body) {
  for (auto method : methods) Add(method, path, handler, own, body);
}

Task<> App::HandleError(std::exception_ptr error, Context& context) const {
  // A catch block cannot contain co_await, so the exception is kept here and answered after the
  // block ends.
  std::exception_ptr own_failure;
  try {
    co_await error_handler_(error, context);
  } catch (...) {
    own_failure = std::current_exception();
  }
  if (own_failure) {
    util::log::Error("error handler failed");
    co_await DefaultErrorHandler(own_failure, context);
  }
}

Task<> App::Serve(Context& context) const {
  auto& request = context.Req();
  RouteMatch match = router_.Find(request.method, request.path);
  if (match.route) {
    // Points into the route table, which must therefore stay unchanged while requests are served.
    context.RouteHandler() = &match.route->handler;
    context.RoutePath() = match.route->pattern;
    for (auto& [name, value] : match.params) context.Params().insert_or_assign(name, std::move(value));
  } else {
    // A path known only under other methods gets 405, an unknown one 404. Both are thrown from
    // inside the chain, so the global middlewares see these requests too.
    context.RouteHandler() = match.path_matched ? &kMethodNotAllowed : &kNotFound;
  }
  std::exception_ptr error;
  try {
    co_await chain_(context);
  } catch (...) {
    error = std::current_exception();
  }
  if (error) co_await HandleError(error, context);
  // Checked after error handling, so it covers a break whether or not the chain threw.
  if (context.Res().broken) {
    // Its body must not be ended as if whole: the server drops a connection whose request leaves with an
    // error. The hooks of a sent answer (the access line) run here, since the server skips them then.
    auto hooks = std::move(context.Res().after_send);
    for (auto& hook : hooks) hook();
    throw std::runtime_error("answer broke off");
  }
}

}  // namespace web
