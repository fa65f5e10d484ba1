#include "handlers/jupyter_desktop.h"

#include "common/url.h"
#include "config/settings.h"
#include "web/http_client.h"

namespace handlers {
namespace {

constexpr int kMaxRedirects = 10;

// The desktop's address with the token added to its query. It holds a secret: it never reaches a log line.
web::ClientRequest Probe() {
  const config::Settings& settings = config::Get();
  web::ClientRequest probe;
  probe.url = *settings.JupyterDesktopURL;
  probe.url.fragment.clear();
  std::string token = "token=" + util::QueryEscape(settings.JupyterDesktopToken);
  probe.url.raw_query = probe.url.raw_query.empty() ? token : probe.url.raw_query + "&" + token;
  return probe;
}

}  // namespace

web::Task<> JupyterDesktop(web::Context& ctx) {
  int status = 0;
  try {
    auto deadline = std::chrono::steady_clock::now() + config::Get().Timeout;
    web::ClientResponse answer = co_await web::HttpClient::SendFollowingRedirects(Probe(), deadline, kMaxRedirects);
    status = answer.status;
  } catch (const std::exception&) {
    // Not logged: the failure's text names the address with its token.
  }
  ctx.NoContent(status == 0 ? 503 : status);
}

}  // namespace handlers
