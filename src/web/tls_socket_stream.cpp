#include "web/tls_socket_stream.h"

#include <sys/socket.h>

#include <cerrno>
#include <climits>
#include <new>

#include <openssl/err.h>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core/error.hpp>

namespace web {

TlsSocketStream::TlsSocketStream(TimedSocket next, asio::ssl::context& context) : next_(std::move(next)) {
  ssl_ = SSL_new(context.native_handle());
  BIO* bio = ssl_ ? BIO_new(SocketMethod()) : nullptr;
  if (!bio) {
    SSL_free(ssl_);
    throw std::bad_alloc();
  }
  BIO_set_data(bio, this);
  BIO_set_init(bio, 1);
  SSL_set_bio(ssl_, bio, bio);  // one reference, for both directions
  // Partial writes as a socket has them; OpenSSL's buffers go back while the connection has nothing in them;
  // a read takes what has arrived in one system call instead of a record's header and its body in two.
  SSL_set_mode(ssl_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_RELEASE_BUFFERS);
  SSL_set_read_ahead(ssl_, 1);
  SSL_set_accept_state(ssl_);
  ErrorCode ignored;
  next_.socket().non_blocking(true, ignored);
}

TlsSocketStream::~TlsSocketStream() { SSL_free(ssl_); }

TlsSocketStream::Step TlsSocketStream::Handshake() {
  ERR_clear_error();  // left by another connection of this thread
  socket_errno_ = 0;
  return Outcome(SSL_do_handshake(ssl_), 0);
}

TlsSocketStream::Step TlsSocketStream::Read(asio::mutable_buffer into) {
  if (into.size() == 0) return {};
  ERR_clear_error();
  socket_errno_ = 0;
  size_t got = 0;
  const int result = SSL_read_ex(ssl_, into.data(), into.size(), &got);  // before `got` is passed on
  return Outcome(result, got);
}

AvailableBytes TlsSocketStream::ReadAvailable(asio::mutable_buffer into) {
  AvailableBytes result;
  while (result.bytes < into.size()) {
    const Step step = Read(into + result.bytes);
    if (step.kind == Step::kDone) {
      result.bytes += step.bytes;
      continue;
    }
    if (result.bytes > 0) break;  // what stopped this read shows again on the next one
    if (step.kind == Step::kWantRead) result.wait = AvailableBytes::kReadable;
    if (step.kind == Step::kWantWrite) result.wait = AvailableBytes::kWritable;
    result.error = step.error;
    break;
  }
  return result;
}

TlsSocketStream::Step TlsSocketStream::Write(asio::const_buffer bytes) {
  if (bytes.size() == 0) return {};
  ERR_clear_error();
  socket_errno_ = 0;
  size_t written = 0;
  const int result = SSL_write_ex(ssl_, bytes.data(), bytes.size(), &written);
  return Outcome(result, written);
}

TlsSocketStream::Step TlsSocketStream::Outcome(int result, size_t bytes) {
  if (result == 1) return {Step::kDone, bytes, {}};
  ErrorCode error;
  switch (SSL_get_error(ssl_, result)) {
    case SSL_ERROR_WANT_READ: return {Step::kWantRead};
    case SSL_ERROR_WANT_WRITE: return {Step::kWantWrite};
    case SSL_ERROR_ZERO_RETURN:  // the peer's close_notify
      error = asio::error::eof;
      break;
    case SSL_ERROR_SYSCALL:
      if (socket_errno_ != 0) {
        error = ErrorCode(socket_errno_, boost::system::system_category());
      } else {
        error = asio::ssl::error::stream_truncated;  // the connection ended without a close_notify
      }
      break;
    default: {
      const unsigned long code = ERR_get_error();
      if (ERR_GET_REASON(code) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
        error = asio::ssl::error::stream_truncated;
      } else {
        error = ErrorCode(static_cast<int>(code), asio::error::get_ssl_category());
      }
    }
  }
  return {Step::kFailed, 0, next_.TimedOut() ? ErrorCode(boost::beast::error::timeout) : error};
}

TlsSocketStream::ErrorCode TlsSocketStream::WaitError(const ErrorCode& error) const {
  return next_.TimedOut() ? ErrorCode(boost::beast::error::timeout) : error;
}

// OpenSSL's socket BIO would keep the descriptor's number: once the socket is closed (a deadline, the server's
// stop) that number may belong to another connection. This one asks the socket for it on every call.
BIO_METHOD* TlsSocketStream::SocketMethod() {
  static BIO_METHOD* const method = [] {
    BIO_METHOD* created = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "server socket");
    BIO_meth_set_read(created, SocketRead);
    BIO_meth_set_write(created, SocketWrite);
    BIO_meth_set_ctrl(created, SocketControl);
    return created;
  }();
  return method;
}

// One system call on the socket for OpenSSL, retried when interrupted. A call that would block sets the BIO's
// retry flag for its direction; any other failure is kept for Outcome.
template <class Call>
int TlsSocketStream::SocketCall(BIO* bio, bool reading, Call call) {
  auto* stream = static_cast<TlsSocketStream*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  auto& socket = stream->next_.socket();
  if (!socket.is_open()) {
    stream->socket_errno_ = EBADF;
    return -1;
  }
  for (;;) {
    const ssize_t done = call(socket.native_handle());
    if (done >= 0) return static_cast<int>(done);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      stream->socket_errno_ = errno;
    } else if (reading) {
      BIO_set_retry_read(bio);
    } else {
      BIO_set_retry_write(bio);
    }
    return -1;
  }
}

int TlsSocketStream::SocketRead(BIO* bio, char* data, int size) {
  return SocketCall(bio, true, [&](int fd) { return ::recv(fd, data, static_cast<size_t>(size), 0); });
}

int TlsSocketStream::SocketWrite(BIO* bio, const char* data, int size) {
  return SocketCall(bio, false, [&](int fd) { return ::send(fd, data, static_cast<size_t>(size), MSG_NOSIGNAL); });
}

long TlsSocketStream::SocketControl(BIO*, int command, long, void*) {
  return command == BIO_CTRL_FLUSH ? 1 : 0;  // every write reaches the socket at once
}

}  // namespace web
