#pragma once
// What handlers and middlewares see of a request and its answer. Handlers never see Beast.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include "web/asio_common.h"
#include "web/byte_stream.h"
#include "web/request_body.h"

namespace web {

class OpenFile;

// A failure inside a request: answered with `status` and {"message": message} by the error handler.
class HttpError : public std::runtime_error {
 public:
  HttpError(int status, std::string message)
      : std::runtime_error(message), status_(status), message_(std::move(message)) {}
  int Status() const { return status_; }
  const std::string& Message() const { return message_; }

 private:
  int status_;
  std::string message_;
};

// Header fields in arrival order; names compare without regard to case.
class Headers {
 public:
  using Field = std::pair<std::string, std::string>;
  std::optional<std::string_view> Get(std::string_view name) const;  // first value
  std::vector<std::string_view> Values(std::string_view name) const;
  bool Has(std::string_view name) const;
  void Set(std::string_view name, std::string_view value);  // replaces every field of that name
  void Add(std::string_view name, std::string_view value);
  void Remove(std::string_view name);
  // When an item of the comma-separated fields of that name repeats (letter case aside), one field in their
  // place naming each item once, in first-seen order; otherwise the fields stay as they are.
  void MergeRepeatedItems(std::string_view name);
  template <class NamePredicate>
  void RemoveIf(NamePredicate remove) {
    std::erase_if(fields_, [&](const Field& field) { return remove(std::string_view(field.first)); });
  }
  const std::vector<Field>& Fields() const { return fields_; }

 private:
  std::vector<Field> fields_;
};

enum class SameSite { Default, Lax, Strict, None };

struct Cookie {
  std::string name;
  std::string value;
  std::string path;
  std::string domain;
  std::optional<std::chrono::system_clock::time_point> expires;
  std::optional<int64_t> max_age;  // seconds; negative means "Max-Age=0"
  bool secure = false;
  bool http_only = false;
  SameSite same_site = SameSite::Default;
  std::string HeaderValue() const;  // the Set-Cookie value
};

struct Request {
  std::string method;
  std::string target;     // request target as received
  std::string path;       // raw (still escaped) path
  std::string raw_query;  // without "?"
  unsigned version = 11;  // 10, 11 or 20 (HTTP/2)
  Headers headers;
  std::string body;            // read whole, up to the configured bound (empty on a streamed route)
  std::string remote_address;  // client IP without port
  uint16_t remote_port = 0;
  bool tls = false;

  std::string Host() const;    // Host header
  std::string Scheme() const;  // "https" on TLS, else "http"
  std::optional<std::string> CookieValue(std::string_view name) const;
  // The same value in place, for a caller that only reads it while the request lives.
  std::optional<std::string_view> CookieView(std::string_view name) const;
  std::string QueryParam(std::string_view name) const;  // first value, decoded; "" when absent
  bool HasQueryParam(std::string_view name) const;      // also with an empty value ("?pretty")
  // The body's form (url-encoded or multipart, when read whole), then the query.
  std::optional<std::string> FormValue(std::string_view name) const;
  std::vector<std::string> FormValues(std::string_view name) const;  // every value of a repeated key, likewise
};

// Streams an answer whose body is not known in advance (proxies, archives, event streams).
class BodyWriter {
 public:
  virtual ~BodyWriter() = default;
  virtual Task<> Write(std::string_view bytes) = 0;  // sends the header first if needed
  virtual Task<> Flush() = 0;
};

// What passed over a connection handed over to another protocol, once it has closed.
struct TakenOverTraffic {
  uint64_t bytes_from_client = 0;
  std::chrono::nanoseconds duration{0};
};

struct Response {
  int status = 200;
  Headers headers;
  std::string body;
  std::optional<std::string> file_path;  // send this file instead of `body` (ranges handled by the server)
  // Send this already open file instead; `file_path` then only names it (for its content type).
  std::shared_ptr<OpenFile> open_file;
  bool committed = false;  // the header has been (or is about to be) written
  // Called just before the header is written (middlewares that must have the last word on a header).
  std::vector<std::function<void(Response&)>> before_write;
  bool gzip = false;  // compress the body on the way out (set by the gzip step)
  // A streamed answer that broke off midway: its body must not be ended as if whole; the connection is closed.
  bool broken = false;
  uint64_t bytes_sent = 0;  // body bytes put on the wire so far
  // Called once the answer has been sent (or the connection failed while sending it).
  std::vector<std::function<void()>> after_send;
  // With status 101: runs with the client's connection once the header has gone out, the connection now
  // speaking the protocol the answer switched to. The server reads no further request from it and closes it
  // when this returns; a shutdown closes it without waiting.
  std::function<Task<>(ByteStream& client)> take_over;
  // Set once the connection handed to `take_over` has closed; `bytes_sent` then counts what went to the client.
  std::optional<TakenOverTraffic> taken_over;
};

class Context;
using Handler = std::function<Task<>(Context&)>;
using Middleware = std::function<Handler(Handler next)>;

// A task that is done at once: what a step that has answered by itself hands back.
Task<> Finished();

// One request's state while it passes the chain.
class Context {
 public:
  Context(Request& request, Response& response) : req_(request), res_(response) {}
  virtual ~Context() = default;

  Request& Req() { return req_; }
  Response& Res() { return res_; }
  const Request& Req() const { return req_; }

  // Route parameters (":name") and the "*" remainder under the name "*"; still escaped.
  std::string Param(std::string_view name) const;
  std::map<std::string, std::string, std::less<>>& Params() { return params_; }
  std::string& RoutePath() { return route_path_; }  // the pattern the router chose
  // The chosen route's handler with its own middlewares; the global chain ends by calling it.
  const Handler*& RouteHandler() { return route_handler_; }

  // Simple answers: each commits the response.
  void String(int status, std::string_view text);  // text/plain; charset=UTF-8
  void JSON(int status, std::string_view json);    // application/json; charset=UTF-8
  void HTML(int status, std::string_view html);    // text/html; charset=UTF-8
  void Blob(int status, std::string_view content_type, std::string_view bytes);
  void NoContent(int status);
  void Redirect(int status, std::string_view location);
  void File(std::string path);  // a file with type, Last-Modified and Range support; 404 HttpError when missing
  void SetCookie(const Cookie& cookie);
  bool Committed() const { return res_.committed; }

  // A writer for a streamed body; the status and headers of Res() go out with the first write.
  virtual BodyWriter& Stream() = 0;

  // The request body as a stream (request_body.h): the protocol's source on a streamed route, else Req().body.
  RequestBody& Body();
  void SetBody(RequestBody* body) { body_ = body; }

  // Request-scoped values of the program (its request context and the like), one of each type.
  template <class T>
  T* Get() {
    for (auto& [type, value] : values_)
      if (*type == typeid(T)) return static_cast<T*>(value.get());
    return nullptr;
  }
  template <class T>
  void Set(std::shared_ptr<T> value) {
    for (auto& [type, held] : values_)
      if (*type == typeid(T)) {
        held = std::move(value);
        return;
      }
    values_.emplace_back(&typeid(T), std::move(value));
  }

 private:
  Request& req_;
  Response& res_;
  std::map<std::string, std::string, std::less<>> params_;
  std::string route_path_;
  const Handler* route_handler_ = nullptr;
  RequestBody* body_ = nullptr;
  std::unique_ptr<RequestBody> whole_body_;
  std::vector<std::pair<const std::type_info*, std::shared_ptr<void>>> values_;  // a few: a list is quickest
};

}  // namespace web
