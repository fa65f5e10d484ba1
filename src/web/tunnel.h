#pragma once
// Two connections joined into one tunnel: what a switched protocol (a WebSocket, say) needs of a proxy.
#include <chrono>

#include "web/asio_common.h"
#include "web/byte_stream.h"

namespace web {

// Copies bytes both ways between `a` and `b` until either side ends or fails, or until no byte has moved for
// `idle_timeout` (never, when zero); then closes both and returns. Holds one fixed piece per direction, so
// a slow reader slows its writer down instead of growing a buffer.
Task<> CopyBothWays(ByteStream& a, ByteStream& b, std::chrono::nanoseconds idle_timeout);

}  // namespace web
