#pragma once
// The server's side of a TLS connection, where OpenSSL reads and writes the socket itself.
//
// Asio's TLS stream passes every byte through an in-memory BIO pair and keeps two record buffers of its own:
// about 70 KiB per connection that stay allocated while the connection idles, which at ten thousand idle
// connections is most of the server's memory. Here OpenSSL's only buffers are its own, which it releases while
// the connection idles; the stream waits for the socket to become readable or writable when OpenSSL asks.
// It offers what Beast and the connection code use of a stream: async_read_some, async_write_some, the handshake,
// the OpenSSL handle, and the socket with its deadline as the next layer.
#include <array>
#include <cstddef>

#include <openssl/ssl.h>
#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>

#include "web/read_available.h"
#include "web/timed_socket.h"

namespace web {

class TlsSocketStream {
 public:
  using executor_type = TimedSocket::executor_type;
  using next_layer_type = TimedSocket;
  using ErrorCode = boost::system::error_code;

  // The server's side of the handshake, with `context`'s settings.
  TlsSocketStream(TimedSocket next, asio::ssl::context& context);
  ~TlsSocketStream();
  // OpenSSL keeps a pointer to this stream.
  TlsSocketStream(const TlsSocketStream&) = delete;
  TlsSocketStream& operator=(const TlsSocketStream&) = delete;

  executor_type get_executor() { return next_.get_executor(); }
  TimedSocket& next_layer() { return next_; }
  const TimedSocket& next_layer() const { return next_; }
  SSL* native_handle() { return ssl_; }

  // Completes with the handshake's outcome: void(error_code).
  template <class Token>
  auto async_handshake(Token&& token) {
    return Start<void(ErrorCode)>([this] { return Handshake(); }, std::forward<Token>(token));
  }
  // As Asio's streams: void(error_code, size_t); asio::error::eof after the peer's close_notify,
  // asio::ssl::error::stream_truncated when the connection ended without one.
  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return Start<void(ErrorCode, size_t)>([this, buffers] { return Read(FirstBuffer(buffers)); },
                                          std::forward<Token>(token));
  }
  // Decrypts what has arrived until `into` is full, without waiting (read_available.h). No other operation of
  // this stream may run meanwhile.
  AvailableBytes ReadAvailable(asio::mutable_buffer into);
  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return Start<void(ErrorCode, size_t)>([this, buffers] { return Write(WritableBytes(buffers)); },
                                          std::forward<Token>(token));
  }

 private:
  // What one call into OpenSSL came to.
  struct Step {
    enum Kind { kDone, kWantRead, kWantWrite, kFailed } kind = kDone;
    size_t bytes = 0;
    ErrorCode error;
  };
  template <class Signature, class Attempt>
  struct Operation;

  Step Handshake();
  Step Read(asio::mutable_buffer into);
  Step Write(asio::const_buffer bytes);
  Step Outcome(int result, size_t bytes);
  // The error a failed wait on the socket stands for.
  ErrorCode WaitError(const ErrorCode& error) const;

  static BIO_METHOD* SocketMethod();
  template <class Call>
  static int SocketCall(BIO* bio, bool reading, Call call);
  static int SocketRead(BIO* bio, char* data, int size);
  static int SocketWrite(BIO* bio, const char* data, int size);
  static long SocketControl(BIO* bio, int command, long number, void* pointer);

  template <class Signature, class Attempt, class Token>
  auto Start(Attempt attempt, Token&& token) {
    return asio::async_compose<Token, Signature>(Operation<Signature, Attempt>{*this, std::move(attempt)}, token,
                                                 get_executor());
  }

  template <class MutableBuffers>
  static asio::mutable_buffer FirstBuffer(const MutableBuffers& buffers) {
    for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it) {
      asio::mutable_buffer buffer(*it);
      if (buffer.size() > 0) return buffer;
    }
    return {};
  }

  // Small pieces (an answer's head and body) go out as one record in one system call.
  static constexpr size_t kGatheredWrite = 16384;
  template <class ConstBuffers>
  static asio::const_buffer WritableBytes(const ConstBuffers& buffers) {
    asio::const_buffer first;
    for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it) {
      first = asio::const_buffer(*it);
      if (first.size() > 0) break;
    }
    if (first.size() >= kGatheredWrite) return first;
    // Written at once: a write that OpenSSL must retry gathers the same bytes again.
    thread_local std::array<char, kGatheredWrite> gathered;
    const size_t size = asio::buffer_copy(asio::buffer(gathered), buffers);
    return size == first.size() ? first : asio::const_buffer(gathered.data(), size);
  }

  TimedSocket next_;
  SSL* ssl_ = nullptr;
  int socket_errno_ = 0;  // the last failed system call of the socket BIO
};

// Tries the step; waits for the socket whenever OpenSSL needs it to become readable or writable, then tries again.
template <class Signature, class Attempt>
struct TlsSocketStream::Operation {
  TlsSocketStream& stream;
  Attempt attempt;
  enum class Phase { kFirst, kWaiting, kFinishing } phase = Phase::kFirst;
  Step result;

  template <class Self>
  void operator()(Self& self, ErrorCode error = {}) {
    if (phase == Phase::kFinishing) return Complete(self);
    if (phase == Phase::kWaiting && error) {
      result = Step{Step::kFailed, 0, stream.WaitError(error)};
      return Complete(self);
    }
    const bool first = phase == Phase::kFirst;
    result = attempt();
    if (result.kind == Step::kWantRead || result.kind == Step::kWantWrite) {
      phase = Phase::kWaiting;
      stream.next_.async_wait(
          result.kind == Step::kWantRead ? asio::ip::tcp::socket::wait_read : asio::ip::tcp::socket::wait_write,
          std::move(self));
      return;
    }
    if (first) {
      // Never complete inside the call that started the operation.
      phase = Phase::kFinishing;
      asio::post(stream.get_executor(), std::move(self));
      return;
    }
    Complete(self);
  }

  template <class Self>
  void Complete(Self& self) {
    if constexpr (std::is_same_v<Signature, void(ErrorCode)>) {
      self.complete(result.error);
    } else {
      self.complete(result.error, result.bytes);
    }
  }
};

}  // namespace web
