#pragma once
// The access-log line of every request:
// ${remote_ip} - - ${time_custom} "${method} ${uri} ${protocol}" ${status} ${bytes_out}
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "web/context.h"

namespace middlewares {

// The line for a request whose answer has been sent, newline included.
std::string AccessLogLine(web::Context& context);
// The same from its parts, at `when` (local time). A connection that was taken over by another protocol (a
// WebSocket tunnel) adds what came from the client and how long it lasted: ... 101 <bytes_out> in=<bytes>
// duration=<seconds>s.
std::string FormatAccessLine(const web::Request& request, int status, uint64_t bytes_out, std::time_t when,
                             const std::optional<web::TakenOverTraffic>& taken_over = std::nullopt);

// The client's address: the first X-Forwarded-For entry, else X-Real-IP, else the connection's peer.
std::string RemoteIp(const web::Request& request);

}  // namespace middlewares
