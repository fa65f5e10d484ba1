#include "web/http_client.h"

#include <sys/socket.h>

#include <array>
#include <atomic>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <optional>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "common/text.h"
#include "common/url.h"
#include "web/asio_byte_stream.h"
#include "web/connection_buffer.h"
#include "web/head_text.h"
#include "web/resource_bounds.h"

namespace web {
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using ErrorCode = boost::system::error_code;

namespace {

constexpr size_t kMaxIdlePerOrigin = 32;
constexpr auto kIdleLifetime = std::chrono::seconds(90);
constexpr size_t kReadChunk = 64 * 1024;
// The pieces of a streamed request body: large enough that a fast source costs few writes (a piece is filled
// from several reads of the source).
constexpr size_t kSendPiece = 1024 * 1024;

struct Target {
  bool tls = false;
  std::string host;  // without brackets
  std::string port;
  std::string origin;  // pool key
  std::string path_and_query;
};

std::string Describe(std::string method, const util::Url& url);

Target MakeTarget(const ClientRequest& request) {
  const util::Url& url = request.url;
  Target target;
  if (url.scheme == "https") {
    target.tls = true;
  } else if (url.scheme != "http") {
    throw TransportError(Describe(request.method, url) + ": unsupported protocol scheme \"" + url.scheme + "\"");
  }
  target.host = url.Hostname();
  target.port = url.Port();
  if (target.host.empty()) throw TransportError(Describe(request.method, url) + ": no Host in request URL");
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
  ConnectionBuffer buffer;
  std::chrono::steady_clock::time_point idle_since;
  CountedDescriptor counted{CountedDescriptor::kPlaceTaken};  // within the server's descriptor cap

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

std::atomic<bool> verify_certificates{true};

asio::ssl::context& ClientTlsContext() {
  static asio::ssl::context context = [] {
    asio::ssl::context made(asio::ssl::context::tls_client);
    made.set_default_verify_paths();
    return made;
  }();
  return context;
}

// How long a wait may last: until one deadline for the whole exchange, or `idle` for each wait.
struct Timing {
  static constexpr auto kNever = std::chrono::steady_clock::time_point::max();
  std::chrono::steady_clock::time_point deadline = kNever;
  std::chrono::nanoseconds idle{0};
  CancelSignal* cancel = nullptr;  // the caller may give the call up before either

  void Arm(beast::tcp_stream& stream) const {
    if (idle.count() > 0) {
      stream.expires_after(idle);
    } else if (deadline != kNever) {
      stream.expires_at(deadline);
    } else {
      stream.expires_never();
    }
  }
  bool DeadlinePassed() const { return deadline != kNever && std::chrono::steady_clock::now() >= deadline; }
  bool Canceled() const { return cancel != nullptr && cancel->Fired(); }
};

// Go-like error text: `Get "http://host/path": reason`.
std::string Describe(std::string method, const util::Url& url) {
  if (method.size() > 1)
    for (size_t i = 1; i < method.size(); ++i) method[i] = util::AsciiLower(method[i]);
  return method + " \"" + url.String() + "\"";
}

std::string Reason(const ErrorCode& error, const Timing& timing) {
  if (timing.Canceled()) return "context canceled";
  if (timing.DeadlinePassed() || (error == beast::error::timeout && timing.idle.count() == 0))
    return "context deadline exceeded";
  if (error == beast::error::timeout) return "i/o timeout";
  return error.message();
}

std::string Failure(const std::string& described, const ErrorCode& error, const Timing& timing) {
  bool eof = error == http::error::end_of_stream || error == asio::error::eof;
  if (eof && !timing.Canceled()) return described + ": EOF";
  return described + ": " + Reason(error, timing);
}

Task<std::unique_ptr<Connection>> Connect(const Target& target, const Timing& timing, const std::string& described) {
  auto executor = co_await asio::this_coro::executor;
  tcp::resolver resolver(executor);
  beast::tcp_stream* connecting = nullptr;
  CancelSignal::Watch watch(timing.cancel, [&resolver, &connecting] {
    resolver.cancel();
    if (connecting != nullptr) connecting->close();
  });
  ErrorCode error;
  auto endpoints =
      co_await resolver.async_resolve(target.host, target.port, asio::redirect_error(asio::use_awaitable, error));
  if (error) {
    throw TransportError(described + ": dial tcp: lookup " + target.host + ": " +
                         (timing.Canceled() ? Reason(error, timing) : error.message()));
  }

  // At the cap, the connection's place is made by closing one that has not sent a whole request head; it is
  // opened once that one has gone.
  const DescriptorPlace place = TakeDescriptorPlace();
  asio::steady_timer closing(executor);
  while (!place.Ready()) {
    if (!place.taken || timing.Canceled() || std::chrono::steady_clock::now() >= timing.deadline) {
      if (place.taken) CountDescriptorClosed();
      throw TransportError(described + ": dial tcp " + target.host + ":" + target.port + ": too many open files");
    }
    closing.expires_after(std::chrono::milliseconds(1));
    co_await closing.async_wait(asio::redirect_error(asio::use_awaitable, error));
  }
  auto connection = std::make_unique<Connection>();
  connection->buffer.reserve(kReadChunk);  // whole small answers arrive in one read
  auto stream = std::make_unique<beast::tcp_stream>(executor);
  connecting = stream.get();
  timing.Arm(*stream);
  co_await stream->async_connect(endpoints, asio::redirect_error(asio::use_awaitable, error));
  if (error)
    throw TransportError(described + ": dial tcp " + target.host + ":" + target.port + ": " + Reason(error, timing));
  stream->socket().set_option(tcp::no_delay(true), error);

  if (!target.tls) {
    connection->plain = std::move(stream);
    co_return connection;
  }
  connection->secure = std::make_unique<beast::ssl_stream<beast::tcp_stream>>(std::move(*stream), ClientTlsContext());
  auto& secure = *connection->secure;
  connecting = &beast::get_lowest_layer(secure);
  timing.Arm(beast::get_lowest_layer(secure));
  SSL_set_tlsext_host_name(secure.native_handle(), target.host.c_str());
  if (verify_certificates.load(std::memory_order_relaxed)) {
    secure.set_verify_mode(asio::ssl::verify_peer);
    secure.set_verify_callback(asio::ssl::host_name_verification(target.host));
  } else {
    secure.set_verify_mode(asio::ssl::verify_none);
  }
  co_await secure.async_handshake(asio::ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, error));
  if (error) throw TransportError(described + ": tls: " + Reason(error, timing));
  co_return connection;
}

using Parser = http::response_parser<http::buffer_body>;

// Reads the answer's header, passing over interim (1xx) answers.
template <class AsyncStream>
Task<> ReadHeader(AsyncStream& stream, ConnectionBuffer& buffer, std::optional<Parser>& parser, bool head_request,
                  const Timing& timing, bool& received_any) {
  for (;;) {
    parser.emplace();
    parser->body_limit(std::numeric_limits<std::uint64_t>::max());  // memory grows only with the bytes that arrive
    parser->skip(head_request);
    timing.Arm(beast::get_lowest_layer(stream));
    co_await http::async_read_header(stream, buffer, *parser, asio::use_awaitable);
    received_any = true;
    unsigned status = parser->get().result_int();
    if (status >= 200 || status == 101 || status < 100) co_return;
  }
}

// Sends the request and reads the answer's header.
template <class AsyncStream>
Task<> WriteAndReadHeader(AsyncStream& stream, ConnectionBuffer& buffer, const std::string& head,
                          const std::string& body, std::optional<Parser>& parser, bool head_request,
                          const Timing& timing, bool& received_any) {
  timing.Arm(beast::get_lowest_layer(stream));
  std::array<asio::const_buffer, 2> message{asio::buffer(head), asio::buffer(body)};
  co_await asio::async_write(stream, message, asio::use_awaitable);
  co_await ReadHeader(stream, buffer, parser, head_request, timing, received_any);
}

// The wait for the answer's header while a streamed body is still being sent beside it.
struct HeaderWait {
  HeaderWait(const asio::any_io_executor& executor, const Timing& sending)
      : timing{.deadline = sending.deadline, .cancel = sending.cancel}, arrived(executor, Timing::kNever) {}
  // While the body goes out, only its writes are bounded by the idle time: the wait for the header has no
  // bound of its own until the sending ends.
  Timing timing;
  bool done = false;
  bool sending = true;
  bool received_any = false;
  std::exception_ptr error;
  asio::steady_timer arrived;  // cancelled once the header, or a failure, has come
};

// Sends the request, its body pulled from its source piece by piece, and reads the answer's header, which may
// come before the body has all gone out: the target will not read the rest then, and the sending stops
// (`cut_short`). A failure of the source abandons the exchange with the source's error.
template <class AsyncStream>
Task<> WriteStreamedAndReadHeader(AsyncStream& stream, ConnectionBuffer& buffer, const std::string& head,
                                  OutgoingBody& body, std::optional<Parser>& parser, bool head_request,
                                  const Timing& timing, bool& received_any, bool& cut_short) {
  auto& lowest = beast::get_lowest_layer(stream);
  // The reader runs beside this call on the call's own executor, not the connection's: a pooled connection may
  // have been opened by an earlier call on another strand, and the two would then run at once.
  const auto executor = co_await asio::this_coro::executor;
  auto wait = std::make_shared<HeaderWait>(executor, timing);
  asio::co_spawn(executor,
                 ReadHeader(stream, buffer, parser, head_request, wait->timing, wait->received_any),
                 [wait, &lowest](std::exception_ptr error) {
                   wait->error = error;
                   wait->done = true;
                   if (wait->sending) lowest.cancel();  // the write in progress, if any, stops at once
                   wait->arrived.cancel();
                 });

  std::exception_ptr send_failure;
  bool source_failed = false;
  uint64_t left = body.Length();
  try {
    timing.Arm(lowest);
    co_await asio::async_write(stream, asio::buffer(head), asio::use_awaitable);
    auto piece = std::make_unique_for_overwrite<char[]>(kSendPiece);
    while (left > 0 && !wait->done) {
      // A piece is filled from several pulls when the source gives little at a time: fewer, larger writes.
      const size_t want = static_cast<size_t>(std::min<uint64_t>(left, kSendPiece));
      size_t filled = 0;
      while (filled < want && !wait->done) {
        size_t got = 0;
        try {
          got = co_await body.Pull(piece.get() + filled, want - filled);
        } catch (...) {
          source_failed = true;
          throw;
        }
        if (got == 0 || got > want - filled) {
          source_failed = true;
          throw TransportError("the request body did not match its length");
        }
        filled += got;
      }
      if (wait->done) break;
      timing.Arm(lowest);
      co_await asio::async_write(stream, asio::buffer(piece.get(), filled), asio::use_awaitable);
      left -= filled;
    }
  } catch (...) {
    send_failure = std::current_exception();
  }
  wait->sending = false;
  cut_short = left > 0;
  std::exception_ptr given_up;  // the exchange is abandoned here, for this reason
  if (source_failed) {
    given_up = send_failure;
    lowest.close();  // nobody waits for this answer any more
  }
  if (!wait->done) {
    // The body is out (or the target stopped taking it): the header is awaited as any other wait.
    if (!given_up && timing.idle.count() > 0) {
      wait->arrived.expires_after(timing.idle);
    } else if (!given_up) {
      wait->arrived.expires_at(timing.deadline);
    }
    ErrorCode waited;
    co_await wait->arrived.async_wait(asio::redirect_error(asio::use_awaitable, waited));
    if (!wait->done) {
      // No header within the wait: the connection is closed, which ends the wait for it too.
      if (!given_up) given_up = std::make_exception_ptr(boost::system::system_error(beast::error::timeout));
      lowest.close();
      while (!wait->done) {
        wait->arrived.expires_at(Timing::kNever);
        co_await wait->arrived.async_wait(asio::redirect_error(asio::use_awaitable, waited));
      }
    }
  }
  received_any = wait->received_any;
  if (given_up) std::rethrow_exception(given_up);
  // An answer that came is taken even when the sending failed: the target stopped reading once it answered.
  // Without one, the wait for it tells what became of the connection.
  if (wait->error) std::rethrow_exception(wait->error);
}

template <class AsyncStream>
Task<> SendAndReadHeader(AsyncStream& stream, ConnectionBuffer& buffer, const std::string& head,
                         const ClientRequest& request, std::optional<Parser>& parser, bool head_request,
                         const Timing& timing, bool& received_any, bool& cut_short) {
  if (request.body_stream) {
    co_await WriteStreamedAndReadHeader(stream, buffer, head, *request.body_stream, parser, head_request, timing,
                                        received_any, cut_short);
  } else {
    co_await WriteAndReadHeader(stream, buffer, head, request.body, parser, head_request, timing, received_any);
  }
}

// Reads what has arrived of the body into `chunk`; the number of body bytes placed there (may be zero).
template <class AsyncStream>
Task<size_t> ReadSome(AsyncStream& stream, ConnectionBuffer& buffer, Parser& parser, char* chunk, size_t size,
                      const Timing& timing) {
  parser.get().body().data = chunk;
  parser.get().body().size = size;
  timing.Arm(beast::get_lowest_layer(stream));
  ErrorCode error;
  co_await http::async_read_some(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, error));
  if (error == http::error::need_buffer) error = {};
  if (error) throw boost::system::system_error(error);
  co_return size - parser.get().body().size;
}

// The request line and header: the caller's fields in order, Host when they have none, and the body's length
// (replacing any length the caller gave) when there is a body or the method has one. The body is whole, so a
// Transfer-Encoding given never applies.
std::string RequestHead(const ClientRequest& request, const std::string& path_and_query) {
  const bool with_length = !request.body.empty() || request.body_stream || request.method == "POST" ||
                           request.method == "PUT" || request.method == "PATCH";
  std::string head;
  head.reserve(512);
  head.append(request.method).append(" ").append(path_and_query).append(" HTTP/1.1\r\n");
  for (const auto& [name, value] : request.headers.Fields()) {
    if (beast::iequals(name, "Transfer-Encoding") || (with_length && beast::iequals(name, "Content-Length"))) continue;
    AppendField(head, name, value);
  }
  if (!request.headers.Has("Host")) AppendField(head, "Host", request.url.host);
  if (with_length)
    AppendNumberField(head, "Content-Length",
                      request.body_stream ? request.body_stream->Length() : request.body.size());
  head += "\r\n";
  return head;
}

bool Replayable(const ClientRequest& request) {
  return request.body.empty() && !request.body_stream &&
         (request.method == "GET" || request.method == "HEAD" || request.method == "OPTIONS" ||
          request.method == "TRACE");
}

}  // namespace

struct ClientStream::State {
  asio::execution_context* context = nullptr;
  std::string origin;
  std::string method;
  util::Url url;
  std::string described;  // made when first needed: it is only for errors
  Timing timing;
  std::unique_ptr<Connection> connection;
  std::optional<Parser> parser;
  int status = 0;
  std::string status_line;
  Headers headers;
  // While the state lives, giving the call up closes its connection: the wait in progress fails at once.
  std::optional<CancelSignal::Watch> abandon;
  // The request's body did not all go out (the target answered before taking it): the connection ends with
  // this exchange.
  bool request_cut_short = false;

  void WatchCancel(CancelSignal* cancel) {
    abandon.emplace(cancel, [this] {
      if (connection) connection->Lowest().close();
    });
  }

  const std::string& Described() {
    if (described.empty()) described = Describe(method, url);
    return described;
  }

  // The body has ended: a connection that may carry another exchange goes back to the pool.
  void Release() {
    if (!connection) return;
    auto& head = parser->get();
    if (head.keep_alive() && !parser->need_eof() && status != 101 && !request_cut_short)
      Pool::Of(*context).Give(origin, std::move(connection));
    connection.reset();
  }
};

ClientStream::ClientStream(std::unique_ptr<State> state) : state_(std::move(state)) {}
ClientStream::ClientStream(ClientStream&&) noexcept = default;
ClientStream& ClientStream::operator=(ClientStream&&) noexcept = default;
ClientStream::~ClientStream() = default;

int ClientStream::Status() const { return state_->status; }
const std::string& ClientStream::StatusLine() const { return state_->status_line; }
const Headers& ClientStream::Header() const { return state_->headers; }
bool ClientStream::Done() const { return state_->parser->is_done(); }

Task<size_t> ClientStream::Read(char* data, size_t size) {
  State& state = *state_;
  while (!state.parser->is_done()) {
    if (!state.connection) throw TransportError(state.Described() + ": connection already failed");
    size_t got = 0;
    try {
      // (No co_await inside a conditional expression: g++ 12 mis-compiles it.)
      if (state.connection->plain) {
        got = co_await ReadSome(*state.connection->plain, state.connection->buffer, *state.parser, data, size,
                                state.timing);
      } else {
        got = co_await ReadSome(*state.connection->secure, state.connection->buffer, *state.parser, data, size,
                                state.timing);
      }
    } catch (const boost::system::system_error& error) {
      state.connection.reset();
      throw TransportError(Failure(state.Described(), error.code(), state.timing));
    }
    if (state.parser->is_done()) state.Release();
    if (got > 0) co_return got;
  }
  state.Release();
  co_return 0;
}

Task<> ClientStream::ReadAll(std::string& body) {
  while (!Done()) {
    auto remaining = state_->parser->content_length_remaining();
    size_t want = remaining && *remaining > 0 ? std::min<uint64_t>(*remaining, kReadChunk) : kReadChunk;
    size_t had = body.size();
    body.resize(had + want);
    size_t got = co_await Read(body.data() + had, want);
    body.resize(had + got);
  }
  state_->Release();
}

namespace {

// A connection taken out of the client's hands after a 101 answer.
class SwitchedConnection final : public ByteStream {
 public:
  explicit SwitchedConnection(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {
    if (connection_->plain) {
      stream_ = std::make_unique<AsioByteStream<beast::tcp_stream>>(*connection_->plain, connection_->buffer);
    } else {
      stream_ = std::make_unique<AsioByteStream<beast::ssl_stream<beast::tcp_stream>>>(*connection_->secure,
                                                                                       connection_->buffer);
    }
  }
  Task<size_t> ReadSome(char* data, size_t size) override { return stream_->ReadSome(data, size); }
  Task<> Write(std::string_view bytes) override { return stream_->Write(bytes); }
  void Close() override { stream_->Close(); }

 private:
  std::unique_ptr<Connection> connection_;
  std::unique_ptr<ByteStream> stream_;  // over connection_'s stream
};

}  // namespace

std::unique_ptr<ByteStream> ClientStream::TakeOver() {
  if (state_->status != 101 || !state_->connection)
    throw TransportError(state_->Described() + ": no switched connection to take over");
  return std::make_unique<SwitchedConnection>(std::move(state_->connection));
}

namespace {

// Sends the request over a pooled or new connection and reads the answer's header.
Task<ClientStream> Open(ClientRequest request, Timing timing) {
  auto state = std::make_unique<ClientStream::State>();
  timing.cancel = request.cancel;
  state->timing = timing;
  Target target = MakeTarget(request);
  state->origin = target.origin;

  const std::string head = RequestHead(request, target.path_and_query);
  const bool replayable = Replayable(request);
  const bool head_request = request.method == "HEAD";
  state->method = request.method;
  state->url = std::move(request.url);

  state->context = &asio::query(co_await asio::this_coro::executor, asio::execution::context);
  state->WatchCancel(request.cancel);
  for (int attempt = 0;; ++attempt) {
    // A call given up before it went out never reaches the target.
    if (timing.Canceled()) throw TransportError(Failure(state->Described(), {}, timing));
    Pool* pool = Pool::Find(*state->context);
    if (pool) state->connection = pool->Take(target.origin);
    const bool reused = state->connection != nullptr;
    if (!state->connection) state->connection = co_await Connect(target, timing, state->Described());
    Connection& connection = *state->connection;
    bool received_any = false;
    ErrorCode failure;
    try {
      if (connection.plain) {
        co_await SendAndReadHeader(*connection.plain, connection.buffer, head, request, state->parser, head_request,
                                   timing, received_any, state->request_cut_short);
      } else {
        co_await SendAndReadHeader(*connection.secure, connection.buffer, head, request, state->parser, head_request,
                                   timing, received_any, state->request_cut_short);
      }
      auto& head = state->parser->get();
      state->status = static_cast<int>(head.result_int());
      std::string_view reason = head.reason();
      if (reason.empty()) reason = http::obsolete_reason(head.result());
      state->status_line = std::to_string(state->status) + " " + std::string(reason);
      for (const auto& field : head) state->headers.Add(field.name_string(), field.value());
      co_return ClientStream(std::move(state));
    } catch (const boost::system::system_error& error) {
      failure = error.code();
    }
    state->connection.reset();
    // A kept-alive connection that the peer closed meanwhile: try once more on a fresh one when safe.
    if (reused && !received_any && attempt == 0 && replayable && failure != beast::error::timeout && !timing.Canceled())
      continue;
    throw TransportError(Failure(state->Described(), failure, timing));
  }
}

}  // namespace

void HttpClient::VerifyCertificates(bool verify) { verify_certificates.store(verify, std::memory_order_relaxed); }

Task<ClientResponse> HttpClient::Send(ClientRequest request, std::chrono::steady_clock::time_point deadline) {
  ClientStream stream = co_await Open(std::move(request), Timing{.deadline = deadline});
  ClientResponse response;
  response.status = stream.Status();
  response.status_line = stream.StatusLine();
  response.headers = stream.Header();
  co_await stream.ReadAll(response.body);
  co_return response;
}

Task<ClientStream> HttpClient::Stream(ClientRequest request, std::chrono::nanoseconds idle_timeout) {
  co_return co_await Open(std::move(request), Timing{.idle = idle_timeout});
}

Task<ClientResponse> HttpClient::SendFollowingRedirects(ClientRequest request,
                                                        std::chrono::steady_clock::time_point deadline,
                                                        int max_redirects) {
  const std::string first = Describe(request.method, request.url);
  for (int redirects = 0;; ++redirects) {
    util::Url current = request.url;
    ClientResponse response = co_await Send(request, deadline);
    const int status = response.status;
    const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    auto location = response.headers.Get("Location");
    if (!redirect || !location) co_return response;
    if (redirects == max_redirects)
      throw TransportError(first + ": stopped after " + std::to_string(max_redirects) + " redirects");
    std::string reason;
    auto next = util::ResolveReference(current, *location, &reason);
    if (!next) throw TransportError(first + ": failed to parse Location header: " + reason);
    next->fragment.clear();
    request.url = std::move(*next);
    request.headers.Remove("Host");  // the next request names its own host
    if (status <= 303 && request.method != "HEAD") {
      request.method = "GET";
      request.body.clear();
      request.headers.Remove("Content-Type");
    }
  }
}

}  // namespace web
