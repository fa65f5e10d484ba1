#include "web/http_client.h"

#include <sys/socket.h>

#include <deque>
#include <limits>
#include <map>
#include <mutex>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "config/settings.h"
#include "util/url.h"

namespace web {
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using ErrorCode = boost::system::error_code;

namespace {

constexpr size_t kMaxIdlePerOrigin = 32;
constexpr auto kIdleLifetime = std::chrono::seconds(90);
constexpr size_t kReadChunk = 64 * 1024;

struct Target {
  bool tls = false;
  std::string host;  // without brackets
  std::string port;
  std::string origin;  // pool key
  std::string path_and_query;
};

Target MakeTarget(const util::Url& url, const std::string& described) {
  Target target;
  if (url.scheme == "https") {
    target.tls = true;
  } else if (url.scheme != "http") {
    throw TransportError(described + ": unsupported protocol scheme \"" + url.scheme + "\"");
  }
  target.host = url.Hostname();
  target.port = url.Port();
  if (target.host.empty()) throw TransportError(described + ": no Host in request URL");
  if (target.port.empty()) target.port = target.tls ? "443" : "80";
  target.origin = url.scheme + "://" + target.host + ":" + target.port;
  target.path_and_query = url.EscapedPath();
  if (target.path_and_query.empty() || target.path_and_query[0] != '/') target.path_and_query.insert(0, "/");
  if (!url.raw_query.empty() || url.force_query) target.path_and_query += "?" + url.raw_query;
  return target;
}

// One kept-alive connection to an origin.
struct Connection {
  std::unique_ptr<beast::tcp_stream> plain;
  std::unique_ptr<beast::ssl_stream<beast::tcp_stream>> secure;
  beast::flat_buffer buffer;
  std::chrono::steady_clock::time_point idle_since;

  beast::tcp_stream& Lowest() { return plain ? *plain : beast::get_lowest_layer(*secure); }

  // False when the peer has closed it (or sent something unasked) while it sat in the pool.
  bool StillUsable() {
    if (buffer.size() > 0) return false;
    char byte;
    ssize_t n = ::recv(Lowest().socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
};

// Idle connections of one io_context, kept as a service of that context so that they are closed while the
// context's reactor still exists, and never handed to a thread of another context.
class Pool : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;
  explicit Pool(asio::execution_context& context) : asio::execution_context::service(context) {}

  // Created only when the first connection is given back: after the socket services, which are shut down later.
  static Pool* Find(asio::execution_context& context) {
    return asio::has_service<Pool>(context) ? &asio::use_service<Pool>(context) : nullptr;
  }
  static Pool& Of(asio::execution_context& context) { return asio::use_service<Pool>(context); }

  std::unique_ptr<Connection> Take(const std::string& origin) {
    std::lock_guard lock(mutex_);
    auto& idle = idle_[origin];
    while (!idle.empty()) {
      auto connection = std::move(idle.back());
      idle.pop_back();
      if (std::chrono::steady_clock::now() - connection->idle_since < kIdleLifetime && connection->StillUsable())
        return connection;
    }
    return nullptr;
  }

  void Give(const std::string& origin, std::unique_ptr<Connection> connection) {
    connection->idle_since = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    auto& idle = idle_[origin];
    if (idle.size() >= kMaxIdlePerOrigin) idle.pop_front();
    idle.push_back(std::move(connection));
  }

 private:
  void shutdown() override {
    std::lock_guard lock(mutex_);
    idle_.clear();
  }

  std::mutex mutex_;
  std::map<std::string, std::deque<std::unique_ptr<Connection>>> idle_;
};

asio::ssl::context& ClientTlsContext() {
  static asio::ssl::context context = [] {
    asio::ssl::context made(asio::ssl::context::tls_client);
    made.set_default_verify_paths();
    return made;
  }();
  return context;
}

// Go-like error text: `Get "http://host/path": reason`.
std::string Describe(const ClientRequest& request) {
  std::string method = request.method;
  if (method.size() > 1)
    for (size_t i = 1; i < method.size(); ++i) method[i] = static_cast<char>(std::tolower(method[i]));
  return method + " \"" + request.url.String() + "\"";
}

std::string Reason(const ErrorCode& error, std::chrono::steady_clock::time_point deadline) {
  if (error == beast::error::timeout || std::chrono::steady_clock::now() >= deadline) return "context deadline exceeded";
  return error.message();
}

Task<std::unique_ptr<Connection>> Connect(const Target& target, std::chrono::steady_clock::time_point deadline,
                                          const std::string& described) {
  auto executor = co_await asio::this_coro::executor;
  tcp::resolver resolver(executor);
  ErrorCode error;
  auto endpoints = co_await resolver.async_resolve(target.host, target.port,
                                                   asio::redirect_error(asio::use_awaitable, error));
  if (error) throw TransportError(described + ": dial tcp: lookup " + target.host + ": " + error.message());

  auto connection = std::make_unique<Connection>();
  auto stream = std::make_unique<beast::tcp_stream>(executor);
  stream->expires_at(deadline);
  co_await stream->async_connect(endpoints, asio::redirect_error(asio::use_awaitable, error));
  if (error)
    throw TransportError(described + ": dial tcp " + target.host + ":" + target.port + ": " + Reason(error, deadline));
  stream->socket().set_option(tcp::no_delay(true), error);

  if (!target.tls) {
    connection->plain = std::move(stream);
    co_return connection;
  }
  connection->secure = std::make_unique<beast::ssl_stream<beast::tcp_stream>>(std::move(*stream), ClientTlsContext());
  beast::get_lowest_layer(*connection->secure).expires_at(deadline);
  auto& secure = *connection->secure;
  SSL_set_tlsext_host_name(secure.native_handle(), target.host.c_str());
  if (config::Get().CertVerification) {
    secure.set_verify_mode(asio::ssl::verify_peer);
    secure.set_verify_callback(asio::ssl::host_name_verification(target.host));
  } else {
    secure.set_verify_mode(asio::ssl::verify_none);
  }
  co_await secure.async_handshake(asio::ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, error));
  if (error) throw TransportError(described + ": tls: " + Reason(error, deadline));
  co_return connection;
}

struct Exchanged {
  ClientResponse response;
  bool keep_alive = false;
};

template <class AsyncStream>
Task<Exchanged> Exchange(AsyncStream& stream, beast::flat_buffer& buffer, http::request<http::string_body>& message,
                         bool head_request, bool& received_any) {
  co_await http::async_write(stream, message, asio::use_awaitable);
  http::response_parser<http::buffer_body> parser;
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());  // memory grows only with the bytes that arrive
  parser.skip(head_request);
  co_await http::async_read_header(stream, buffer, parser, asio::use_awaitable);
  received_any = true;
  Exchanged result;
  std::vector<char> chunk(kReadChunk);
  while (!parser.is_done()) {
    parser.get().body().data = chunk.data();
    parser.get().body().size = chunk.size();
    ErrorCode error;
    co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, error));
    if (error == http::error::need_buffer) error = {};
    if (error) throw boost::system::system_error(error);
    result.response.body.append(chunk.data(), chunk.size() - parser.get().body().size);
  }
  auto& head = parser.get();
  result.response.status = static_cast<int>(head.result_int());
  for (const auto& field : head) result.response.headers.Add(field.name_string(), field.value());
  result.keep_alive = head.keep_alive() && !parser.need_eof();
  co_return result;
}

bool Replayable(const ClientRequest& request) {
  return request.body.empty() && (request.method == "GET" || request.method == "HEAD" || request.method == "OPTIONS" ||
                                  request.method == "TRACE");
}

}  // namespace

Task<ClientResponse> HttpClient::Send(ClientRequest request, std::chrono::steady_clock::time_point deadline) {
  const std::string described = Describe(request);
  Target target = MakeTarget(request.url, described);

  http::request<http::string_body> message;
  message.method_string(request.method);
  message.target(target.path_and_query);
  message.version(11);
  for (const auto& [name, value] : request.headers.Fields()) message.insert(name, value);
  if (!request.headers.Has("Host")) message.set(http::field::host, request.url.host);
  const bool replayable = Replayable(request);
  message.body() = std::move(request.body);
  if (!message.body().empty() || request.method == "POST" || request.method == "PUT" || request.method == "PATCH")
    message.content_length(message.body().size());
  const bool head_request = request.method == "HEAD";

  auto& context = asio::query(co_await asio::this_coro::executor, asio::execution::context);
  for (int attempt = 0;; ++attempt) {
    Pool* pool = Pool::Find(context);
    std::unique_ptr<Connection> connection;
    if (pool) connection = pool->Take(target.origin);
    const bool reused = connection != nullptr;
    if (!connection) connection = co_await Connect(target, deadline, described);
    connection->Lowest().expires_at(deadline);
    bool received_any = false;
    ErrorCode failure;
    try {
      // (No co_await inside a conditional expression: g++ 12 mis-compiles it.)
      Exchanged exchanged;
      if (connection->plain) {
        exchanged = co_await Exchange(*connection->plain, connection->buffer, message, head_request, received_any);
      } else {
        exchanged = co_await Exchange(*connection->secure, connection->buffer, message, head_request, received_any);
      }
      if (exchanged.keep_alive) Pool::Of(context).Give(target.origin, std::move(connection));
      co_return std::move(exchanged.response);
    } catch (const boost::system::system_error& error) {
      failure = error.code();
    }
    // A kept-alive connection that the peer closed meanwhile: try once more on a fresh one when safe.
    if (reused && !received_any && attempt == 0 && replayable && failure != beast::error::timeout) continue;
    if (failure == http::error::end_of_stream || failure == asio::error::eof) throw TransportError(described + ": EOF");
    throw TransportError(described + ": " + Reason(failure, deadline));
  }
}

}  // namespace web
