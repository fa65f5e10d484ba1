/*
 * Drains what a socket already holds into a caller's buffer with non-blocking recv calls, and
 * reports an end, a failure or the need to wait only if no byte was read.
 */
#include "web/read_available.h"

#include <sys/socket.h>

#include <cerrno>

namespace web {

AvailableBytes ReadAvailable(boost::beast::tcp_stream& stream, asio::mutable_buffer into) {
  AvailableBytes result;
  if (!stream.socket().is_open()) return {.error = asio::error::bad_descriptor};
  auto* data = static_cast<char*>(into.data());
  const int socket = stream.socket().native_handle();
  while (result.bytes < into.size()) {
    // MSG_DONTWAIT makes this one call non-blocking whatever the socket's own mode.
    const ssize_t got = ::recv(socket, data + result.bytes, into.size() - result.bytes, MSG_DONTWAIT);
    if (got > 0) {
      result.bytes += static_cast<size_t>(got);
      continue;
    }
    // A signal interrupted the call; that says nothing about the connection, so it is tried again.
    if (got < 0 && errno == EINTR) continue;
    if (result.bytes > 0) break;  // an end or a failure shows again on the next read
    if (got == 0) {
      result.error = asio::error::eof;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      result.wait = AvailableBytes::kReadable;
    } else {
      result.error = boost::system::error_code(errno, boost::system::system_category());
    }
    break;
  }
  return result;
}

}  // namespace web
