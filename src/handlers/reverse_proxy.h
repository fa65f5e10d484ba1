#pragma once
// The configured reverse-proxy routes: every request below an entry's path goes on to its target.
#include <string>
#include <string_view>

#include "common/url.h"
#include "web/context.h"

namespace handlers {

// A handler that passes each request on to `target`, whose scheme and host it takes and whose own path and
// query it leaves unused. The target receives the request's path less `path` (ForwardedPath), the request's
// query, its Host, and X-Forwarded-Host (the request's Host) and X-Origin-Host (the target's host and port)
// after any values the request already carried; X-Forwarded-For gains the client's address and hop-by-hop
// headers stay behind. The answer comes back as it arrives, a switch of protocols included; an unreachable
// target is answered 502 with no body.
web::Handler ReverseProxy(const std::string& path, const util::Url& target);

// The path the target receives: the request's raw path without as many leading bytes as `path` has, "/" when
// nothing is left. Under the path "/" the request's path goes on whole: cutting its one byte would leave a
// path without its leading "/".
std::string ForwardedPath(std::string_view path, std::string_view request_path);

// The route of the paths below `path`: `path` followed by "/*", with one "/" only for the path "/".
std::string PathsBelow(std::string_view path);

}  // namespace handlers
