#pragma once
// The value of a request's Host field: a host (a registered name, an IPv4 address or an IPv6 address in
// square brackets) and an optional port of digits, nothing else. Anything more (a user part, a path, a query)
// would travel on into answers that repeat the host, such as the redirect listener's Location.
#include <string_view>

namespace web {

bool IsHostAndPort(std::string_view value);

}  // namespace web
