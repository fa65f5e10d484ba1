#include "web/steps.h"

#include <cstdio>
#include <exception>

namespace web {

Middleware AccessLog(const App& app, AccessLineFormat format, AccessLineWriter writer) {
  return [&app, format, writer](Handler next) -> Handler {
    return [&app, format, writer, next](Context& context) -> Task<> {
      context.Res().after_send.push_back([&context, format, writer] { writer(format(context)); });
      std::exception_ptr error;
      try {
        co_await next(context);
      } catch (...) {
        error = std::current_exception();
      }
      if (error) co_await app.HandleError(error, context);
    };
  };
}

Middleware Recover() {
  return [](Handler next) -> Handler {
    return [next](Context& context) -> Task<> {
      std::exception_ptr error;
      std::string text = "unknown exception";
      try {
        co_await next(context);
        co_return;
      } catch (const HttpError&) {
        throw;
      } catch (const std::exception& failure) {
        error = std::current_exception();
        text = failure.what();
      } catch (...) {
        error = std::current_exception();
      }
      std::string line = "[PANIC RECOVER] " + text + " \n";
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fflush(stdout);
      std::rethrow_exception(error);  // the error handler answers 500
    };
  };
}

namespace {
bool AcceptsGzip(const Request& request) {
  for (auto value : request.headers.Values("Accept-Encoding"))
    if (value.find("gzip") != std::string_view::npos) return true;
  return false;
}
}  // namespace

Middleware Gzip(std::function<bool(Context&)> skip) {
  return [skip](Handler next) -> Handler {
    return BeforeNext(std::move(next), [skip](Context& context) {
      if (!skip(context) && AcceptsGzip(context.Req())) {
        context.Res().gzip = true;
        context.Res().headers.Add("Vary", "Accept-Encoding");
      }
      return true;
    });
  };
}

}  // namespace web
