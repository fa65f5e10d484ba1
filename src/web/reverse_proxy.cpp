#include "web/reverse_proxy.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/beast/core/string.hpp>

#include "common/log.h"
#include "common/query_redaction.h"
#include "web/steps.h"
#include "web/tunnel.h"

namespace web {
namespace {

constexpr uint64_t kWholeAnswerLimit = 256 * 1024;
constexpr size_t kPiece = 64 * 1024;

// Headers that belong to one connection and are never passed on.
constexpr std::string_view kHopByHop[] = {"Connection", "Keep-Alive", "Proxy-Authenticate", "Proxy-Authorization",
                                          "Te",         "Trailer",    "Transfer-Encoding",  "Upgrade"};

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The fields that the Connection header names: hop-by-hop too.
std::vector<std::string> NamedByConnection(const Headers& headers) {
  std::vector<std::string> named;
  for (std::string_view value : headers.Values("Connection")) {
    while (!value.empty()) {
      size_t comma = value.find(',');
      std::string_view name = Trim(value.substr(0, comma));
      if (!name.empty()) named.emplace_back(name);
      value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
    }
  }
  return named;
}

bool HopByHop(std::string_view field, const std::vector<std::string>& named) {
  auto same = [&](std::string_view name) { return boost::beast::iequals(field, name); };
  return std::any_of(std::begin(kHopByHop), std::end(kHopByHop), same) || std::any_of(named.begin(), named.end(), same);
}

// Drops the hop-by-hop headers and those that Connection names.
void RemoveHopByHop(Headers& headers) {
  const std::vector<std::string> named = NamedByConnection(headers);
  headers.RemoveIf([&](std::string_view field) { return HopByHop(field, named); });
}

// Whether a comma-separated header names `token` (in any case).
bool Names(const Headers& headers, std::string_view header, std::string_view token) {
  for (std::string_view value : headers.Values(header)) {
    while (!value.empty()) {
      size_t comma = value.find(',');
      if (boost::beast::iequals(Trim(value.substr(0, comma)), token)) return true;
      value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
    }
  }
  return false;
}

// The protocol a request asks to switch to; empty when it asks for none.
std::string UpgradeWanted(const Headers& headers) {
  if (!Names(headers, "Connection", "upgrade")) return {};
  return std::string(headers.Get("Upgrade").value_or(""));
}

bool Absent(const Headers& headers, std::string_view name) { return headers.Get(name).value_or("").empty(); }

// The client's address: the first X-Forwarded-For entry, else the connection's remote host.
std::string RealIP(const Request& request) {
  std::string_view forwarded = request.headers.Get("X-Forwarded-For").value_or("");
  if (!forwarded.empty()) return std::string(Trim(forwarded.substr(0, forwarded.find(','))));
  return request.remote_address;
}

// "https" on TLS, else the scheme that a forwarding header names, else "http".
std::string RequestScheme(const Request& request) {
  if (request.tls) return "https";
  for (auto name : {"X-Forwarded-Proto", "X-Forwarded-Protocol"})
    if (!Absent(request.headers, name)) return std::string(*request.headers.Get(name));
  if (request.headers.Get("X-Forwarded-Ssl").value_or("") == "on") return "https";
  if (!Absent(request.headers, "X-Url-Scheme")) return std::string(*request.headers.Get("X-Url-Scheme"));
  return "http";
}

void SetForwardingHeaders(Request& request) {
  if (Absent(request.headers, "X-Real-IP")) request.headers.Set("X-Real-IP", RealIP(request));
  if (Absent(request.headers, "X-Forwarded-Proto")) request.headers.Set("X-Forwarded-Proto", RequestScheme(request));
}

// "a" and "b" joined by exactly one slash.
std::string SingleJoiningSlash(std::string_view a, std::string_view b) {
  bool a_slash = !a.empty() && a.back() == '/';
  bool b_slash = !b.empty() && b.front() == '/';
  if (a_slash && b_slash) return std::string(a) + std::string(b.substr(1));
  if (!a_slash && !b_slash) return std::string(a) + "/" + std::string(b);
  return std::string(a) + std::string(b);
}

// The request as the target receives it; takes over the request's body.
ClientRequest Outgoing(const util::Url& target, Request& request) {
  ClientRequest out;
  out.method = request.method;
  out.url.scheme = target.scheme;
  out.url.host = target.host;
  auto decoded = util::PathUnescape(request.path);
  out.url.path = SingleJoiningSlash(target.path, decoded ? *decoded : request.path);
  out.url.raw_path = SingleJoiningSlash(target.EscapedPath(), request.path);
  out.url.raw_query = target.raw_query.empty() || request.raw_query.empty()
                          ? target.raw_query + request.raw_query
                          : target.raw_query + "&" + request.raw_query;
  out.headers = request.headers;
  RemoveHopByHop(out.headers);
  if (std::string upgrade = UpgradeWanted(request.headers); !upgrade.empty()) {
    out.headers.Set("Connection", "Upgrade");
    out.headers.Set("Upgrade", upgrade);
  }
  // The body is whole by now and may have been rewritten: the client frames it afresh.
  out.headers.Remove("Content-Length");
  out.headers.Remove("Expect");
  std::string forwarded_for;
  for (auto value : out.headers.Values("X-Forwarded-For")) forwarded_for.append(value).append(", ");
  out.headers.Set("X-Forwarded-For", forwarded_for + request.remote_address);
  out.body = std::move(request.body);
  return out;
}

// Fires when the client gives the request up (an HTTP/2 stream reset): the outgoing call stops with it.
CancelSignal* ClientGone(Context& context) { return context.Get<CancelSignal>(); }

bool GivenUp(Context& context) {
  const CancelSignal* gone = ClientGone(context);
  return gone != nullptr && gone->Fired();
}

// Passes the rest of a long or open-ended answer on piece by piece; a failure breaks the answer off.
Task<> StreamBody(const ProxyConfig& config, Context& context, ClientStream& answer, std::string_view first) {
  BodyWriter& writer = context.Stream();
  std::string failure;
  try {
    co_await writer.Write(first);  // also sends the header, even when there is no body
    if (config.flush_each_piece) co_await writer.Flush();
    auto piece = std::make_unique_for_overwrite<char[]>(kPiece);
    while (!answer.Done()) {
      size_t got = 0;
      try {
        got = co_await answer.Read(piece.get(), kPiece);
      } catch (const TransportError& error) {
        failure = error.what();
        break;
      }
      co_await writer.Write(std::string_view(piece.get(), got));
      if (config.flush_each_piece) co_await writer.Flush();
    }
  } catch (const std::exception&) {
    context.Res().broken = true;  // the browser went away
    co_return;
  }
  if (!failure.empty()) {
    if (!GivenUp(context))
      util::log::Error(
          util::RedactSecretQueryValues("remote " + config.target.Redacted() + " broke off its answer: " + failure));
    context.Res().broken = true;
  }
}

// An answer of known small length is read whole and goes out in one write with its header.
bool SmallAndWhole(const ProxyConfig& config, const Request& request, const ClientStream& answer) {
  if (request.method == "HEAD") return false;
  auto declared = answer.Header().Get("Content-Length");
  if (!declared) return false;
  uint64_t length = 0;
  auto [end, error] = std::from_chars(declared->data(), declared->data() + declared->size(), length);
  return error == std::errc() && end == declared->data() + declared->size() && length <= kWholeAnswerLimit;
}

// Joins the client's connection to the target's once the 101 has gone back.
Task<> Join(ByteStream& client, std::shared_ptr<ByteStream> target, std::chrono::nanoseconds idle_timeout) {
  co_await CopyBothWays(client, *target, idle_timeout);
}

// The target's status and headers, the hop-by-hop ones left out.
void TakeAnswerHead(Response& response, const ClientStream& answer) {
  response.status = answer.Status();
  const Headers& headers = answer.Header();
  const std::vector<std::string> named = NamedByConnection(headers);
  for (const auto& [name, value] : headers.Fields())
    if (!HopByHop(name, named)) response.headers.Add(name, value);
}

// The target switched protocols: its 101 goes back, and then the server hands the client's connection over
// to a tunnel into the target's.
void SwitchProtocols(const ProxyConfig& config, Context& context, ClientStream& answer) {
  Response& response = context.Res();
  std::string protocol(answer.Header().Get("Upgrade").value_or(""));
  TakeAnswerHead(response, answer);
  response.headers.Set("Connection", "Upgrade");
  response.headers.Set("Upgrade", protocol);
  response.committed = true;
  std::shared_ptr<ByteStream> target = answer.TakeOver();
  std::chrono::nanoseconds idle_timeout = config.tunnel_idle_bound ? config.timeout : std::chrono::nanoseconds(0);
  response.take_over = [target, idle_timeout](ByteStream& client) { return Join(client, target, idle_timeout); };
}

// A 101 is taken only for the protocol the request asked for.
void CheckSwitch(const ClientStream& answer, const std::string& asked) {
  std::string offered(answer.Header().Get("Upgrade").value_or(""));
  if (asked.empty() || !boost::beast::iequals(offered, asked))
    throw TransportError("switched to protocol \"" + offered + "\" when \"" + asked + "\" was asked for");
}

void AnswerUnreachable(const ProxyConfig& config, Context& context, const std::string& failure) {
  if (config.unreachable != Unreachable::BadGateway)
    util::log::Error(util::RedactSecretQueryValues("remote " + config.target.Redacted() +
                                                   " unreachable, could not forward: " + failure));
  if (config.unreachable == Unreachable::ServiceUnavailable) throw HttpError(503, "Service Unavailable");
  context.NoContent(502);
}

// The request goes out from here rather than from Forward, so that its copy never sits in Forward's coroutine
// frame: kept that small, the frame comes from the allocator's per-thread cache on every call.
Task<ClientStream> SendOn(const ProxyConfig& config, Context& context) {
  ClientRequest outgoing = Outgoing(config.target, context.Req());
  if (config.rewrite) config.rewrite(context, outgoing);
  outgoing.cancel = ClientGone(context);
  // No deadline of its own: the server's timeout bounds each wait for the target.
  return HttpClient::Stream(std::move(outgoing), config.timeout);
}

Task<> Forward(const ProxyConfig& config, Context& context) {
  const std::string upgrade = UpgradeWanted(context.Req().headers);
  Task<ClientStream> sending = SendOn(config, context);
  std::optional<ClientStream> answer;
  std::string received;  // the answer's body so far
  std::string failure;
  try {
    answer.emplace(co_await std::move(sending));
    if (answer->Status() == 101) {
      CheckSwitch(*answer, upgrade);
    } else if (SmallAndWhole(config, context.Req(), *answer)) {
      co_await answer->ReadAll(received);
    } else {
      received.resize(kPiece);
      size_t got = co_await answer->Read(received.data(), received.size());
      received.resize(got);
    }
  } catch (const std::exception& error) {
    failure = error.what();
  }
  if (!failure.empty() && GivenUp(context)) {
    context.Res().broken = true;  // nobody is left to answer
    co_return;
  }
  if (!failure.empty()) {
    AnswerUnreachable(config, context, failure);
    co_return;
  }
  if (answer->Status() == 101) {
    SwitchProtocols(config, context, *answer);
    co_return;
  }

  Response& response = context.Res();
  TakeAnswerHead(response, *answer);
  if (answer->Done() && context.Req().method != "HEAD") {
    response.body = std::move(received);
    response.committed = true;
    co_return;
  }
  co_await StreamBody(config, context, *answer, received);
}

}  // namespace

Middleware Proxy(ProxyConfig config) {
  auto shared = std::make_shared<const ProxyConfig>(std::move(config));
  return [shared](Handler next) -> Handler {
    // Not a coroutine itself: each way on is another step's task.
    return [shared, next](Context& context) -> Task<> {
      const ProxyConfig& config = *shared;
      if (config.skipper && config.skipper(context)) return next(context);
      if (config.middleware_steps) {
        SetForwardingHeaders(context.Req());
        if (context.Req().headers.Get("Accept").value_or("") == "text/event-stream") return Finished();
      }
      return Forward(config, context);
    };
  };
}

}  // namespace web
