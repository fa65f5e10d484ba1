#include "web/server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <limits>
#include <list>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "web/answer_prep.h"
#include "web/asio_byte_stream.h"
#include "web/body_budget.h"
#include "web/connection_buffer.h"
#include "web/escaped_errors.h"
#include "web/h2_connection.h"
#include "web/head_text.h"
#include "web/http1_request_body.h"
#include "web/http1_request_reader.h"
#include "web/request_target.h"
#include "web/sendfile_writer.h"
#include "web/tls_config.h"

namespace web {
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using ErrorCode = boost::system::error_code;
using Executor = asio::any_io_executor;

namespace {

constexpr size_t kReadChunk = 64 * 1024;
constexpr size_t kFileChunk = 1024 * 1024;
constexpr int kKeepAliveSeconds = 180;

using Clock = std::chrono::steady_clock;

// One accepted connection as the shutdown and the connection cap see it.
struct Connection : std::enable_shared_from_this<Connection> {
  explicit Connection(Executor connection_executor) : executor(std::move(connection_executor)) {}
  Executor executor;  // everything of the connection runs on it, one step at a time
  CountedDescriptor counted{CountedDescriptor::kPlaceTaken};  // its socket, within the descriptor cap
  std::atomic<bool> busy{false};                              // a request is being answered
  // Its place among the connections that have not sent a whole request head, oldest first: they are the first
  // to go when the cap is reached. None once a head has come (or it was closed for that); under the server's mutex.
  std::optional<std::list<Connection*>::iterator> awaiting_head;
  bool head_seen = false;             // used on the executor only
  std::function<void()> close;        // closes the socket; used on the executor only
  std::atomic<bool> closable{false};  // `close` is set: the connection may be closed for a newer one
  // An HTTP/2 connection: announces the stop; the connection closes itself once its streams are done.
  std::function<void()> go_away;
};

// The status line and header; Content-Length, Transfer-Encoding and Connection are the server's own, except
// that a switch of protocols (101) carries the Connection header its handler set.
std::string BuildHead(const Response& response, unsigned version, bool keep_alive,
                      std::optional<uint64_t> content_length, bool chunked) {
  const bool switching = response.status == 101;
  // Room for the fields as they are and the server's own, so that a long one (a 2 KB cookie) costs no regrowth.
  size_t fields_size = 0;
  for (const auto& [name, value] : response.headers.Fields()) fields_size += name.size() + value.size() + 4;
  std::string head;
  head.reserve(fields_size + 256);
  head.append("HTTP/1.1 ");
  AppendStatusText(head, response.status);
  head.append("\r\n");
  bool has_date = false;
  for (const auto& [name, value] : response.headers.Fields()) {
    if (beast::iequals(name, "Content-Length") || beast::iequals(name, "Transfer-Encoding") ||
        (beast::iequals(name, "Connection") && !switching))
      continue;
    has_date = has_date || beast::iequals(name, "Date");
    AppendField(head, name, value);
  }
  if (!has_date) head.append("Date: ").append(DateNow()).append("\r\n");
  if (content_length) AppendNumberField(head, "Content-Length", *content_length);
  if (chunked) head += "Transfer-Encoding: chunked\r\n";
  if (switching) {
    // The connection's fate is the new protocol's.
  } else if (!keep_alive) {
    head += "Connection: close\r\n";
  } else if (version == 10) {
    head += "Connection: keep-alive\r\n";
  }
  head += "\r\n";
  return head;
}

// The size line of a chunk: hexadecimal length and CRLF.
std::string SizeLine(size_t size) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string digits;
  do {
    digits.insert(digits.begin(), kHex[size % 16]);
    size /= 16;
  } while (size > 0);
  return digits + "\r\n";
}

std::string ErrorAnswer(int status) {
  std::string text = StatusText(status);
  return "HTTP/1.1 " + text +
         "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(text.size()) +
         "\r\nConnection: close\r\n\r\n" + text;
}

// The request context of one connection: answers go out through the connection's stream.
template <class AsyncStream>
class ServerContext final : public Context, public BodyWriter {
 public:
  // `send_timeout`: how long the peer may take no data before the answer ends its connection; `answer_end`:
  // when the whole answer must be out (SetAnswerEnd moves it).
  ServerContext(Request& request, Response& response, AsyncStream& stream, bool keep_alive,
                std::chrono::nanoseconds send_timeout, Clock::time_point answer_end)
      : Context(request, response),
        stream_(stream),
        keep_alive_(keep_alive),
        send_timeout_(send_timeout),
        answer_end_(answer_end) {}

  void SetAnswerEnd(Clock::time_point end) { answer_end_ = end; }

  BodyWriter& Stream() override { return *this; }

  Task<> Write(std::string_view bytes) override {
    if (!streaming_) co_await StartStream();
    if (discard_body_) co_return;
    if (gzip_) {
      std::string data = gzip_->Encode(bytes, GzipEncoder::Mode::Buffer);
      co_await SendBody(data);
    } else {
      co_await SendBody(bytes);
    }
  }

  Task<> Flush() override {
    if (!streaming_) co_await StartStream();
    if (gzip_ && !discard_body_) co_await SendBody(gzip_->Encode({}, GzipEncoder::Mode::Flush));
  }

  // Sends the answer (or ends a streamed one); whether the connection may carry another request.
  Task<bool> Finish(bool keep_alive) {
    keep_alive_ = keep_alive_ && keep_alive;
    try {
      if (streaming_) {
        co_await EndStream();
      } else {
        co_await SendWhole();
      }
    } catch (const std::exception&) {
      co_return false;
    }
    delivered_ = true;
    co_return keep_alive_;
  }

  // The whole answer went out.
  bool Delivered() const { return delivered_; }

 private:
  // Up to three buffers in one gathered write. Each piece that the peer takes moves the send deadline on, so
  // a slow reader keeps its answer while one that takes nothing loses its connection.
  Task<> SendBuffers(asio::const_buffer first, asio::const_buffer second = {}, asio::const_buffer third = {}) {
    std::array<asio::const_buffer, 3> buffers{first, second, third};
    beast::buffers_suffix<std::array<asio::const_buffer, 3>> rest(buffers);
    auto& lowest = beast::get_lowest_layer(stream_);
    while (beast::buffer_bytes(rest) > 0) {
      ArmDeadline(lowest, WaitDeadline(send_timeout_, answer_end_));
      rest.consume(co_await stream_.async_write_some(rest, asio::use_awaitable));
    }
    ArmDeadline(lowest, answer_end_);
  }

  // Body bytes in the framing chosen for this answer.
  Task<> SendBody(std::string_view data) {
    if (data.empty()) co_return;
    if (chunked_) {
      std::string size_line = SizeLine(data.size());
      co_await SendBuffers(asio::buffer(size_line), asio::buffer(data), asio::buffer("\r\n", 2));
    } else {
      co_await SendBuffers(asio::buffer(data));
    }
    Res().bytes_sent += data.size();
  }

  Task<> StartStream() {
    streaming_ = true;
    Response& res = Res();
    StreamedBody prepared = PrepareStreamedBody(Req(), res);
    gzip_ = std::move(prepared.gzip);
    declared_length_ = prepared.declared_length;
    discard_body_ = prepared.discard;
    std::optional<uint64_t> length = declared_length_;
    if (!length && !discard_body_) {
      if (Req().version == 11) {
        chunked_ = true;
      } else {
        keep_alive_ = false;  // the end of the body is the end of the connection
      }
    }
    std::string head = BuildHead(res, Req().version, keep_alive_, length, chunked_);
    co_await SendBuffers(asio::buffer(head));
  }

  Task<> EndStream() {
    if (discard_body_) co_return;
    if (gzip_) co_await SendBody(gzip_->Encode({}, GzipEncoder::Mode::Finish));
    if (chunked_) co_await SendBuffers(asio::buffer("0\r\n\r\n", 5));
    if (declared_length_ && Res().bytes_sent != *declared_length_) keep_alive_ = false;
  }

  Task<> SendWhole() {
    Response& res = Res();
    WholeBody whole = PrepareWholeBody(Req(), res);
    if (whole.short_read) keep_alive_ = false;
    std::optional<FileBody>& file = whole.file;
    std::string_view body = whole.Bytes(res);
    bool bodiless = Bodiless(res.status);
    uint64_t length = whole.Length(res);
    std::string head =
        BuildHead(res, Req().version, keep_alive_, bodiless ? std::nullopt : std::optional(length), false);
    if (bodiless || Req().method == "HEAD") {
      co_await SendBuffers(asio::buffer(head));
    } else if (!file) {
      co_await SendBuffers(asio::buffer(head), asio::buffer(body));
      res.bytes_sent = body.size();
    } else {
      co_await SendBuffers(asio::buffer(head));
      co_await SendFile(*file);
      if (res.bytes_sent < file->length) keep_alive_ = false;  // the file shrank: the promised length is not kept
    }
  }

  // A large file: over plain TCP straight from the page cache to the socket; through TLS in MiB pieces.
  Task<> SendFile(const FileBody& file) {
    Response& res = Res();
    if constexpr (std::is_same_v<AsyncStream, beast::tcp_stream>) {
      co_await SendFileBody(stream_.socket(), file, send_timeout_, answer_end_, res.bytes_sent);
    } else {
      std::vector<char> chunk(kFileChunk);  // one buffer for the whole file
      for (uint64_t sent = 0; sent < file.length;) {
        size_t size =
            file.file.ReadInto(file.offset + sent, chunk.data(), std::min<uint64_t>(chunk.size(), file.length - sent));
        if (size == 0) break;
        co_await SendBuffers(asio::buffer(chunk.data(), size));
        sent += size;
        res.bytes_sent = sent;
      }
    }
  }

  AsyncStream& stream_;
  bool keep_alive_;
  std::chrono::nanoseconds send_timeout_;
  Clock::time_point answer_end_;
  bool delivered_ = false;
  bool streaming_ = false;
  bool chunked_ = false;
  bool discard_body_ = false;
  std::optional<uint64_t> declared_length_;
  std::unique_ptr<GzipEncoder> gzip_;
};

struct Exchange {
  Request request;
  Response response;
};

// Where a connection's requests come from, and when the current one started.
struct RequestOrigin {
  std::string remote_address;
  uint16_t remote_port = 0;
  bool tls = false;
  std::chrono::steady_clock::time_point started;
};

}  // namespace

struct Server::Impl : std::enable_shared_from_this<Impl> {
  Impl(std::vector<asio::io_context*> io_contexts, bool one_thread_each, const App& application,
       ServerOptions server_options)
      : contexts(std::move(io_contexts)),
        single_threaded(one_thread_each),
        io(*contexts.at(0)),
        app(application),
        options(server_options) {}

  // Where a connection's (or an acceptor's) steps run one after the other. A context run by one thread
  // already does that; several threads need a strand, which costs a lock and an allocation per step.
  Executor SerialExecutor(asio::io_context& context) {
    if (single_threaded) return context.get_executor();
    return asio::make_strand(context);
  }
  // Makes room for one more descriptor at the cap: closes the connection that has waited longest without
  // sending a whole request head. Gives a handle that expires once it is gone; nothing when none can close.
  // The walk stops at the first that can close: those before it are only the few still being set up.
  std::optional<std::weak_ptr<const void>> MakeRoom() {
    std::lock_guard lock(mutex);
    for (auto place = awaiting_head.begin(); place != awaiting_head.end(); ++place) {
      Connection& connection = **place;
      if (!connection.closable || connection.busy) continue;
      connection.awaiting_head.reset();
      awaiting_head.erase(place);
      auto oldest = connection.shared_from_this();
      asio::post(oldest->executor, [oldest] {
        if (oldest->close) oldest->close();
      });
      return std::weak_ptr<const void>(oldest);
    }
    return std::nullopt;
  }
  // A whole request head has come, or the client chose HTTP/2: the cap no longer closes the connection first.
  void HeadArrived(Connection& connection) {
    if (connection.head_seen) return;
    connection.head_seen = true;
    std::lock_guard lock(mutex);
    LeaveAwaitingHead(connection);
  }
  void LeaveAwaitingHead(Connection& connection) {  // under the mutex
    if (!connection.awaiting_head) return;
    awaiting_head.erase(*connection.awaiting_head);
    connection.awaiting_head.reset();
  }
  // The context of the next accepted connection.
  asio::io_context& NextContext() { return *contexts[next_context++ % contexts.size()]; }
  // The cap on the descriptors counted for connections and answers. From the open-file limit it leaves room
  // for every descriptor the process holds outside that count, so that the limit's share holds them all: each
  // event loop opens its own descriptors now (a timer makes it), and what is open then takes its place first,
  // with a few places kept for what the process may open besides later on.
  size_t DescriptorCap() const {
    constexpr size_t kOpenedLater = 8;
    if (options.max_connections > 0) return options.max_connections;
    for (asio::io_context* context : contexts) asio::steady_timer opens_event_loop(*context);
    const size_t open = ProcessDescriptors();
    const size_t outside = open - std::min(open, OpenDescriptors()) + kOpenedLater;
    const size_t cap = DefaultMaxConnections();
    return cap > outside + 16 ? cap - outside : 16;
  }

  std::vector<asio::io_context*> contexts;
  bool single_threaded;
  asio::io_context& io;  // the acceptors' own
  std::atomic<size_t> next_context{0};
  const App& app;
  ServerOptions options;
  std::atomic<bool> stopping{false};
  std::mutex mutex;
  // Owned by their accepting tasks only: an I/O object must go with its own context, and this record may
  // outlive that context while connections of other contexts still hold it.
  std::vector<std::pair<Executor, std::weak_ptr<tcp::acceptor>>> acceptors;
  std::set<std::shared_ptr<Connection>> connections;
  std::list<Connection*> awaiting_head;  // the connections without a whole request head, in accept order

  // Keeps a connection in `connections` for as long as the coroutine that serves it exists.
  struct ConnectionRegistration {
    ConnectionRegistration(Impl& impl, std::shared_ptr<Connection> connection)
        : impl(impl), connection(std::move(connection)) {}
    ~ConnectionRegistration() {
      connection->close = nullptr;
      std::lock_guard lock(impl.mutex);
      impl.LeaveAwaitingHead(*connection);
      impl.connections.erase(connection);
    }
    Impl& impl;
    std::shared_ptr<Connection> connection;
  };

  Task<> Accept(std::shared_ptr<tcp::acceptor> acceptor, std::shared_ptr<TlsSetup> tls);
  Task<> ServeSocket(tcp::socket socket, std::shared_ptr<TlsSetup> tls, std::shared_ptr<Connection> connection);
  template <class AsyncStream>
  Task<> ServeRequests(AsyncStream& stream, Connection& connection, const tcp::endpoint& peer, bool tls);
  template <class AsyncStream>
  Task<bool> ServeRequest(AsyncStream& stream, Connection& connection, ConnectionBuffer& buffer,
                          Http1RequestReader& parser, const RequestOrigin& origin);
};

namespace {

// A timeout of zero or less means none.
template <class Lowest>
void ArmTimeout(Lowest& stream, std::chrono::nanoseconds timeout) {
  if (timeout.count() > 0) {
    stream.expires_after(timeout);
  } else {
    stream.expires_never();
  }
}

// TCP keep-alive probes, and no Nagle delay: an answer written in pieces (a streamed proxy answer) must not
// wait for the peer's delayed acknowledgement.
void TuneSocket(tcp::socket& socket) {
  ErrorCode ignored;
  socket.set_option(asio::socket_base::keep_alive(true), ignored);
  socket.set_option(tcp::no_delay(true), ignored);
  int seconds = kKeepAliveSeconds;
  ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPIDLE, &seconds, sizeof seconds);
  ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPINTVL, &seconds, sizeof seconds);
}

// The client's IP address; an IPv4 client of a dual-stack listener in its IPv4 form.
std::string ClientAddress(const tcp::endpoint& peer) {
  auto address = peer.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  return address.to_string();
}

bool NegotiatedHttp2(TlsStream& stream) {
  const unsigned char* protocol = nullptr;
  unsigned int length = 0;
  SSL_get0_alpn_selected(stream.native_handle(), &protocol, &length);
  return std::string_view(reinterpret_cast<const char*>(protocol), protocol ? length : 0) == "h2";
}

// Closing a socket with unread bytes makes the kernel reset the connection, which can destroy the answer
// before the client reads it (a refused upload still on its way): end our side, then take what the client
// still sends for a short while.
template <class Lowest>
Task<> DiscardUnreadBody(Lowest& lowest) {
  ErrorCode error;
  lowest.socket().shutdown(tcp::socket::shutdown_send, error);
  if (error) co_return;
  lowest.expires_after(std::chrono::seconds(2));
  std::vector<char> sink(kReadChunk);
  for (uint64_t discarded = 0; discarded < (uint64_t{64} << 20);) {
    size_t got = co_await lowest.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, error));
    if (error) break;
    discarded += got;
  }
}

template <class AsyncStream>
Task<> SendRaw(AsyncStream& stream, std::string text) {
  ErrorCode ignored;
  co_await asio::async_write(stream, asio::buffer(text), asio::redirect_error(asio::use_awaitable, ignored));
}

}  // namespace

Task<> Server::Impl::Accept(std::shared_ptr<tcp::acceptor> acceptor, std::shared_ptr<TlsSetup> tls) {
  auto self = shared_from_this();
  asio::steady_timer backoff(io);
  while (!stopping) {
    ErrorCode error;
    co_await acceptor->async_wait(tcp::acceptor::wait_read, asio::redirect_error(asio::use_awaitable, error));
    if (stopping || error == asio::error::operation_aborted || !acceptor->is_open()) co_return;
    // A client waits in the backlog: its descriptor's place is taken before it is accepted. At the cap it takes
    // the place of a connection that has not sent a whole request head, once that one has gone; without such a
    // connection it waits there.
    DescriptorPlace place = TakeDescriptorPlace();
    while (!place.Ready() && !stopping) {
      backoff.expires_after(std::chrono::milliseconds(place.taken ? 1 : 10));
      co_await backoff.async_wait(asio::redirect_error(asio::use_awaitable, error));
      if (!place.taken) place = TakeDescriptorPlace();
    }
    if (stopping) {
      if (place.taken) CountDescriptorClosed();
      co_return;
    }
    Executor executor = SerialExecutor(NextContext());
    tcp::socket socket = acceptor->accept(executor, error);  // the listener does not block: a client is there
    if (error) {
      CountDescriptorClosed();  // the place goes back
      if (stopping || !acceptor->is_open()) co_return;
      // The client left meanwhile, or out of descriptors and the like: retry soon.
      if (error != asio::error::would_block && error != asio::error::try_again) {
        backoff.expires_after(std::chrono::milliseconds(10));
        co_await backoff.async_wait(asio::redirect_error(asio::use_awaitable, error));
      }
      continue;
    }
    TuneSocket(socket);
    auto connection = std::make_shared<Connection>(executor);
    {
      std::lock_guard lock(mutex);
      connections.insert(connection);
      connection->awaiting_head = awaiting_head.insert(awaiting_head.end(), connection.get());
    }
    asio::co_spawn(executor, ServeSocket(std::move(socket), tls, connection), asio::detached);
  }
}

Task<> Server::Impl::ServeSocket(tcp::socket socket, std::shared_ptr<TlsSetup> tls,
                                 std::shared_ptr<Connection> connection) {
  auto self = shared_from_this();
  // Also when this coroutine is destroyed without being resumed (an exception that left a handler of the
  // I/O thread drops it): a connection left registered would hold up every shutdown until its deadline.
  ConnectionRegistration registration(*this, connection);
  ErrorCode error;
  tcp::endpoint peer = socket.remote_endpoint(error);
  try {
    if (!tls) {
      beast::tcp_stream stream(std::move(socket));
      connection->close = [&stream] {
        ErrorCode ignored;
        stream.socket().close(ignored);
      };
      connection->closable = true;
      co_await ServeRequests(stream, *connection, peer, false);
      stream.socket().shutdown(tcp::socket::shutdown_send, error);
    } else {
      TlsStream stream(TimedSocket(std::move(socket)), tls->context);
      connection->close = [&stream] {
        ErrorCode ignored;
        beast::get_lowest_layer(stream).socket().close(ignored);
      };
      connection->closable = true;
      ArmTimeout(beast::get_lowest_layer(stream), HeadReadTimeout(options.head_timeout, options.timeout));
      co_await stream.async_handshake(asio::redirect_error(asio::use_awaitable, error));
      if (!error && NegotiatedHttp2(stream)) {
        connection->busy = true;  // until it has gone away by itself
        HeadArrived(*connection);
        H2Connection h2(stream, app, options, ClientAddress(peer), peer.port());
        connection->go_away = [&h2] { h2.GoAway(); };
        co_await h2.Run();
        connection->go_away = nullptr;
      } else if (!error) {
        co_await ServeRequests(stream, *connection, peer, true);
      }
      beast::get_lowest_layer(stream).socket().shutdown(tcp::socket::shutdown_send, error);
    }
  } catch (const boost::system::system_error&) {
    // The connection failed (the peer left, a write timed out): it ends quietly; the others go on.
  } catch (...) {
    LogEscapedError("connection from " + ClientAddress(peer) + " port " + std::to_string(peer.port()),
                    std::current_exception());
  }
}

template <class AsyncStream>
Task<> Server::Impl::ServeRequests(AsyncStream& stream, Connection& connection, const tcp::endpoint& peer, bool tls) {
  auto& lowest = beast::get_lowest_layer(stream);
  // The address is formatted once per connection: it costs a formatted print.
  RequestOrigin origin{.remote_address = ClientAddress(peer), .remote_port = peer.port(), .tls = tls};
  ConnectionBuffer buffer;
  for (;;) {
    connection.busy = false;
    if (stopping) co_return;
    origin.started = std::chrono::steady_clock::now();
    ArmTimeout(lowest, HeadReadTimeout(options.head_timeout, options.timeout));
    Http1RequestReader parser(options.max_header_bytes);
    // Each route's own bound applies once the request is routed (not boost::none: Boost 1.74 then refuses
    // every announced length).
    parser.body_limit(std::numeric_limits<uint64_t>::max());
    ErrorCode error;
    co_await http::async_read_header(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, error));
    if (error) {
      if (int status = parser.RefusalStatus(error); status != 0) {
        co_await SendRaw(stream, ErrorAnswer(status));
        // What the client sent beyond the refused head (a body, smuggled requests) is never read as requests.
        co_await DiscardUnreadBody(lowest);
      }
      co_return;  // closed, timed out or refused
    }
    connection.busy = true;
    if (!co_await ServeRequest(stream, connection, buffer, parser, origin)) co_return;
  }
}

// One request whose head has arrived: its body, the app's answer, and whether the connection serves another.
// A coroutine of its own, so that an idle connection holds none of a request's state.
template <class AsyncStream>
Task<bool> Server::Impl::ServeRequest(AsyncStream& stream, Connection& connection, ConnectionBuffer& buffer,
                                      Http1RequestReader& parser, const RequestOrigin& origin) {
  auto& lowest = beast::get_lowest_layer(stream);
  HeadArrived(connection);
  const Clock::time_point request_end = DeadlineAfter(options.timeout, origin.started);
  ArmDeadline(lowest, request_end);

  // The request and its answer live outside this coroutine's frame, which then stays small enough for the
  // allocator's quick path for small blocks; above 1 KiB it took the slow one on every request.
  auto exchange = std::make_unique<Exchange>();
  Request& request = exchange->request;
  // Ends before the request: the body goes with the lease, and its share of the body budget after it.
  BodyLease lease;
  lease.Covers(request.body);
  request = std::move(parser.Head());
  request.remote_address = origin.remote_address;
  request.remote_port = origin.remote_port;
  request.tls = origin.tls;
  if (!SplitRequestTarget(request.target, request.path, request.raw_query)) {
    co_await SendRaw(stream, ErrorAnswer(400));
    co_return false;
  }
  // The route's bound is known before a byte of the body is read. A streamed route reads its body while it
  // runs; any other gets it whole first.
  const BodyBound bound = parser.is_done() ? BodyBound{} : app.BodyBoundOf(request.method, request.path);
  Http1RequestBody<AsyncStream> body(
      stream, buffer, parser, bound.limit, beast::iequals(request.headers.Get("Expect").value_or(""), "100-continue"),
      {.between_reads = options.body_read_timeout, .request_end = request_end}, options.bulk_threads);
  if (!bound.streamed && !parser.is_done()) {
    int refused = 0;
    try {
      request.body = co_await body.ReadAll(&lease);
    } catch (const HttpError& failure) {
      // 413: beyond the route's bound; 503: beyond the process's budget. Anything else: the client went away,
      // timed out or broke the framing.
      if (failure.Status() != 413 && failure.Status() != 503) co_return false;
      refused = failure.Status();
    }
    if (refused != 0) {
      co_await SendRaw(stream, ErrorAnswer(refused));
      co_await DiscardUnreadBody(lowest);
      co_return false;
    }
  }

  Response& response = exchange->response;
  ServerContext<AsyncStream> context(request, response, stream, parser.keep_alive(), options.send_timeout, request_end);
  if (bound.streamed) context.SetBody(&body);
  try {
    co_await app.Serve(context);
  } catch (const std::exception&) {
    co_return false;  // the app answers its own errors; anything left means the connection is unusable
  }
  context.SetAnswerEnd(DeadlineAfter(options.timeout, Clock::now()));
  // A body the handler left unread stands between this request and the next one.
  bool keep_alive = co_await context.Finish(!stopping && parser.is_done());
  for (auto& hook : response.after_send) hook();
  if (response.status == 101) {
    if (response.take_over && context.Delivered() && !stopping) {
      // No answer is in progress any more: a shutdown closes the connection instead of waiting for it.
      connection.busy = false;
      AsioByteStream<AsyncStream> client(stream, buffer);
      co_await response.take_over(client);
    }
    co_return false;  // whatever spoke the other protocol is done with the connection
  }
  if (!keep_alive) {
    if (!parser.is_done()) co_await DiscardUnreadBody(lowest);
    co_return false;
  }
  co_return true;
}

Server::Server(asio::io_context& io, const App& app, ServerOptions options)
    : impl_(std::make_shared<Impl>(std::vector<asio::io_context*>{&io}, false, app, options)) {}

Server::Server(std::vector<asio::io_context*> contexts, const App& app, ServerOptions options)
    : impl_(std::make_shared<Impl>(std::move(contexts), true, app, options)) {}

Server::~Server() = default;

namespace {

std::string Describe(const tcp::endpoint& endpoint) {
  auto address = endpoint.address();
  if (address.is_v6()) return "[" + address.to_string() + "]:" + std::to_string(endpoint.port());
  return address.to_string() + ":" + std::to_string(endpoint.port());
}

}  // namespace

uint16_t Server::Listen(std::string_view address, std::shared_ptr<TlsSetup> tls) {
  size_t colon = address.rfind(':');
  if (colon == std::string_view::npos)
    throw std::runtime_error("listen tcp " + std::string(address) + ": missing port");
  std::string host(address.substr(0, colon));
  std::string port(address.substr(colon + 1));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  auto fail = [&](const ErrorCode& error, std::string_view step) {
    return std::runtime_error("listen tcp " + std::string(address) + ": " + std::string(step) + error.message());
  };

  Executor executor = impl_->SerialExecutor(impl_->io);
  auto acceptor = std::make_shared<tcp::acceptor>(executor);
  ErrorCode error;
  tcp::endpoint endpoint;
  if (host.empty()) {
    unsigned long number = std::strtoul(port.c_str(), nullptr, 10);
    endpoint = tcp::endpoint(tcp::v6(), static_cast<unsigned short>(number));
    acceptor->open(endpoint.protocol(), error);
    if (!error) {
      acceptor->set_option(asio::ip::v6_only(false), error);
    } else {  // no IPv6 on this machine
      endpoint = tcp::endpoint(tcp::v4(), static_cast<unsigned short>(number));
      acceptor->open(endpoint.protocol(), error);
    }
  } else {
    tcp::resolver resolver(impl_->io);
    auto results = resolver.resolve(host, port, error);
    if (error || results.empty()) throw fail(error, "lookup: ");
    endpoint = results.begin()->endpoint();
    acceptor->open(endpoint.protocol(), error);
  }
  if (error) throw fail(error, "socket: ");
  acceptor->set_option(asio::socket_base::reuse_address(true), error);
  acceptor->bind(endpoint, error);
  if (error) throw fail(error, "bind: ");
  acceptor->listen(asio::socket_base::max_listen_connections, error);
  if (error) throw fail(error, "listen: ");
  acceptor->non_blocking(true, error);  // accepted only once a client is there, which may leave meanwhile
  if (error) throw fail(error, "listen: ");

  tcp::endpoint bound = acceptor->local_endpoint(error);
  std::string notice = std::string("⇨ ") + (tls ? "https" : "http") + " server started on " + Describe(bound) + "\n";
  std::fwrite(notice.data(), 1, notice.size(), stdout);
  std::fflush(stdout);
  {
    std::lock_guard lock(impl_->mutex);
    impl_->acceptors.emplace_back(executor, acceptor);
  }
  SetDescriptorCap(impl_->DescriptorCap(),
                   [weak = std::weak_ptr<Impl>(impl_)]() -> std::optional<std::weak_ptr<const void>> {
                     auto impl = weak.lock();
                     if (!impl) return std::nullopt;
                     return impl->MakeRoom();
                   });
  asio::co_spawn(executor, impl_->Accept(acceptor, std::move(tls)), asio::detached);
  return bound.port();
}

Task<bool> Server::Shutdown(std::chrono::steady_clock::time_point deadline) {
  auto impl = impl_;
  impl->stopping = true;
  {
    std::lock_guard lock(impl->mutex);
    for (auto& [executor, acceptor] : impl->acceptors)
      asio::post(executor, [acceptor = acceptor] {
        ErrorCode ignored;
        if (auto open = acceptor.lock()) open->close(ignored);
      });
  }
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    std::vector<std::shared_ptr<Connection>> open;
    {
      std::lock_guard lock(impl->mutex);
      open.assign(impl->connections.begin(), impl->connections.end());
    }
    if (open.empty()) co_return true;
    if (std::chrono::steady_clock::now() >= deadline) co_return false;
    for (auto& connection : open)
      asio::post(connection->executor, [connection] {
        if (connection->go_away) {
          connection->go_away();
        } else if (!connection->busy && connection->close) {
          connection->close();
        }
      });
    timer.expires_after(std::chrono::milliseconds(20));
    co_await timer.async_wait(asio::use_awaitable);
  }
}

}  // namespace web
