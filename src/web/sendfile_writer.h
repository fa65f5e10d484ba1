#pragma once
// Sends a stretch of an open file to a plain TCP socket with sendfile(2): the bytes go from the page cache to
// the socket without being copied through the server's memory.
#include <chrono>
#include <cstdint>

#include "web/asio_common.h"
#include "web/file_answer.h"

#include <boost/asio/ip/tcp.hpp>

namespace web {

// Sends `body` (its file's bytes from its offset, its length of them) on `socket`; `sent` counts them as they
// go out. Ends with `sent` short of the length when the file shrank meanwhile. Throws
// boost::system::system_error when the peer fails, or takes nothing for `wait` (zero or less: no bound), or
// the answer is not out by `end`.
Task<> SendFileBody(asio::ip::tcp::socket& socket, const FileBody& body, std::chrono::nanoseconds wait,
                    std::chrono::steady_clock::time_point end, uint64_t& sent);

}  // namespace web
