/*
 * Decides per request which origin may read the answer and writes the matching CORS headers.
 * Requests that ReqIsSameOrigin accepts skip all of this. For the rest, WithCorsHeaders works out
 * the allowed origin once, from the settings and the Origin header, then either answers a
 * preflight or lets the route run. In the second case it queues a hook that reapplies the same
 * values just before the header is written.
 */
#include "middlewares/cors.h"

#include "config/settings.h"
#include "constants/http_methods.h"
#include "request/same_origin.h"
#include "web/steps.h"

namespace middlewares {
namespace {

// The labels are views into host, which must outlive them. "a.example.com" gives a, example and
// com; an empty host gives one empty label.
std::vector<std::string_view> SplitLabels(std::string_view host) {
  std::vector<std::string_view> labels;
  for (size_t start = 0;;) {
    size_t dot = host.find('.', start);
    // For the last label dot is npos, and substr cuts the oversized length at the end of host.
    labels.push_back(host.substr(start, dot - start));
    if (dot == std::string_view::npos) return labels;
    start = dot + 1;
  }
}

// Same scheme, and the host labels agree from the right up to the pattern's "*" label, which takes the rest.
bool MatchesWildcard(std::string_view pattern, std::string_view origin) {
  size_t pattern_sep = pattern.find("://");
  size_t origin_sep = origin.find("://");
  if (pattern_sep == std::string_view::npos || origin_sep == std::string_view::npos) return false;
  if (pattern.substr(0, pattern_sep) != origin.substr(0, origin_sep)) return false;
  auto wanted = SplitLabels(pattern.substr(pattern_sep + 3));
  auto given = SplitLabels(origin.substr(origin_sep + 3));
  auto w = wanted.rbegin();
  for (auto g = given.rbegin(); g != given.rend() && w != wanted.rend(); ++g, ++w) {
    if (*w == "*") return true;
    if (*w != *g) return false;
  }
  return false;  // the origin ran out of labels before the "*"
}

std::string Join(const std::vector<std::string_view>& parts) {
  std::string joined;
  for (auto part : parts) {
    if (!joined.empty()) joined += ',';
    joined += part;
  }
  return joined;
}

// The order sets the precedence: AllowAnyOrigin wins over UltraSecureMode, and with neither set
// the request's own origin is the allowed entry.
std::vector<std::string> AllowedOrigins(std::string_view request_origin) {
  const auto& settings = config::Get();
  if (settings.AllowAnyOrigin) return {"*"};
  if (settings.UltraSecureMode) return {settings.SecureACAOURI};
  return {std::string(request_origin)};
}

std::string AllowedHeaders() {
  return Join({"Accept", "Cookie", "Cache-Control", "Content-Type", "X-Requested-With", config::Get().SessionIDHeader});
}

// The one value `name` has, unless it has exactly that already.
void SetOnce(web::Headers& headers, std::string_view name, std::string_view value) {
  auto values = headers.Values(name);
  if (values.size() != 1 || values.front() != value) headers.Set(name, value);
}

// A proxied answer brings the target's own CORS headers: browsers refuse an answer with two allowed origins,
// so the front door's values replace the target's just before the header goes out.
void KeepFrontDoorValues(web::Response& response, const std::string& allowed, bool credentials) {
  SetOnce(response.headers, "Access-Control-Allow-Origin", allowed);
  if (credentials) SetOnce(response.headers, "Access-Control-Allow-Credentials", "true");
  // The target and the front door may each have added Vary items, so repeats are folded together
  // rather than one side's list being dropped.
  response.headers.MergeRepeatedItems("Vary");
}

// Whether the request goes on; a preflight request is answered here.
bool WithCorsHeaders(web::Context& context) {
  const web::Request& request = context.Req();
  web::Response& response = context.Res();
  const std::string origin(request.headers.Get("Origin").value_or(""));
  // True unless an earlier step has already put this header on the response. It also decides
  // whether a "*" entry is answered with the origin itself.
  const bool credentials = !response.headers.Has("Access-Control-Allow-Credentials");
  const std::string allowed = AllowedOrigin(AllowedOrigins(origin), origin, credentials);

  if (request.method == "OPTIONS") {
    // Vary tells caches that the answer depends on these request headers, so that one origin's
    // answer is not reused for another.
    response.headers.Add("Vary", "Origin");
    response.headers.Add("Vary", "Access-Control-Request-Method");
    response.headers.Add("Vary", "Access-Control-Request-Headers");
    response.headers.Set("Access-Control-Allow-Origin", allowed);
    response.headers.Set("Access-Control-Allow-Methods", Join(constants::HTTPMethods));
    if (credentials) response.headers.Set("Access-Control-Allow-Credentials", "true");
    response.headers.Set("Access-Control-Allow-Headers", AllowedHeaders());
    context.NoContent(204);
    return false;
  }
  response.headers.Add("Vary", "Origin");
  response.headers.Set("Access-Control-Allow-Origin", allowed);
  if (credentials) response.headers.Set("Access-Control-Allow-Credentials", "true");
  // The hook runs after this function has returned, so it captures its values by copy.
  response.before_write.push_back(
      [allowed, credentials](web::Response& answer) { KeepFrontDoorValues(answer, allowed, credentials); });
  return true;
}

}  // namespace

std::string AllowedOrigin(const std::vector<std::string>& allowed, std::string_view origin, bool credentials) {
  for (const auto& entry : allowed) {
    if (entry == "*") return credentials ? std::string(origin) : "*";
    if (entry == origin) return entry;
    // An entry without "*" was settled by the comparison above. The origin is returned rather than
    // the pattern, because the header takes one literal origin and browsers do not expand
    // patterns.
    if (entry.find('*') != std::string::npos && MatchesWildcard(entry, origin)) return std::string(origin);
  }
  return {};
}

web::Handler DynamicCORSMiddleware(web::Handler next) {
  return web::BeforeNext(std::move(next), [](web::Context& context) {
    // The short circuit means a same-origin OPTIONS request is not treated as a preflight and goes
    // on to the next handler.
    return util::ReqIsSameOrigin(context.Req()) || WithCorsHeaders(context);
  });
}

}  // namespace middlewares
