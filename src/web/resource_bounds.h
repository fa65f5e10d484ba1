#pragma once
// Bounds that keep slow or numerous clients from holding the server's resources: how long a request's head
// may take to arrive, and how many client connections stay open at once.
#include <chrono>
#include <cstddef>

namespace web {

// Common servers give a request's head about this long; a client that trickles its head is then dropped
// after a minute instead of being held for the whole request timeout.
inline constexpr std::chrono::seconds kDefaultHeadTimeout{60};

// The deadline for reading a request's head: the head's own, but never beyond the request timeout
// (zero or less meaning none).
std::chrono::nanoseconds HeadReadTimeout(std::chrono::nanoseconds head_timeout, std::chrono::nanoseconds timeout);

// What is left of `timeout` after `elapsed`: at least a nanosecond, so that a spent timeout still expires
// (zero or less meaning none, as for the timeout itself).
std::chrono::nanoseconds RemainingTimeout(std::chrono::nanoseconds timeout, std::chrono::nanoseconds elapsed);

// Client connections open at once, from the process's open-file limit: a quarter of the descriptors (at
// least 128) stay free for what answers need (files, log files, connections to the database and proxied
// servers). Beyond it new connections wait in the listen backlog.
size_t DefaultMaxConnections();

}  // namespace web
