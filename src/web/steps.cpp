#include "web/steps.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>

#include "web/tunnel.h"

namespace web {
namespace {

using HandOver = std::function<Task<>(ByteStream& client)>;

// The access line of a switched connection, written once: at the connection's end, or, should the server never
// hand the connection over (the client left, the server is stopping), as it stood at the switch.
struct SwitchedLine {
  SwitchedLine(AccessLineWriter line_writer, std::string line_at_switch)
      : writer(std::move(line_writer)), at_switch(std::move(line_at_switch)) {}
  SwitchedLine(const SwitchedLine&) = delete;
  SwitchedLine& operator=(const SwitchedLine&) = delete;
  ~SwitchedLine() {
    if (!written) writer(at_switch);
  }

  AccessLineWriter writer;
  std::string at_switch;
  bool written = false;
};

Task<> HandOverCounted(HandOver hand_over, std::shared_ptr<SwitchedLine> line, AccessLineFormat format,
                       Context& context, ByteStream& client) {
  CountingByteStream counted(client);
  const auto began = std::chrono::steady_clock::now();
  std::exception_ptr failure;
  try {
    co_await hand_over(counted);
  } catch (...) {
    failure = std::current_exception();
  }
  Response& response = context.Res();
  response.bytes_sent = counted.BytesWritten();
  response.taken_over = TakenOverTraffic{counted.BytesRead(), std::chrono::steady_clock::now() - began};
  line->written = true;
  line->writer(format(context));
  if (failure) std::rethrow_exception(failure);
}

// An answer that switches protocols keeps its connection busy long after it has been sent: its line waits for
// the connection's end, so that it tells what passed each way and for how long.
void WriteAccessLine(Context& context, const AccessLineFormat& format, const AccessLineWriter& writer) {
  Response& response = context.Res();
  if (response.status != 101 || !response.take_over) {
    writer(format(context));
    return;
  }
  auto line = std::make_shared<SwitchedLine>(writer, format(context));
  response.take_over = [hand_over = std::move(response.take_over), line, format, &context](ByteStream& client) {
    return HandOverCounted(hand_over, line, format, context, client);
  };
}

}  // namespace

Middleware AccessLog(const App& app, AccessLineFormat format, AccessLineWriter writer) {
  return [&app, format, writer](Handler next) -> Handler {
    return [&app, format, writer, next](Context& context) -> Task<> {
      context.Res().after_send.push_back([&context, format, writer] { WriteAccessLine(context, format, writer); });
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
