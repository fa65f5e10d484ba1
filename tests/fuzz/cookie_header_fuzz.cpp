// Cookie header lines (one per input line) as the server reads them: the auth cookie, the logout marker and
// the servers-json session, which a request may read, change and write back.
#include <string>

#include "fuzz_support.h"
#include "request/cookie_session.h"
#include "request/cookies.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  config::Settings settings;
  settings.CustomIntegrationAuth = true;
  settings.QueryParamCookieStore = config::CookieStoreKeys{std::string(64, 'h'), std::string(32, 'b')};
  fuzz::UseSettingsQuietly(std::move(settings));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Exchange exchange;
  for (const std::string& line : fuzz::Lines(fuzz::Bytes(data, size))) exchange.request.headers.Add("Cookie", line);
  exchange.request.CookieValue(util::kLogoutCookie);
  util::GetTokenFromAuthCookie(exchange.ctx);
  util::StoreServersJSONValues(exchange.ctx, [](const std::string& name) { return name + "-value"; });
  const util::ServersJSONSession& session = util::LoadServersJSONSession(exchange.ctx);
  fuzz::Expect(session.values.at("username") == "username-value", "a stored value is lost");
  for (const std::string_view value : exchange.response.headers.Values("Set-Cookie")) {
    fuzz::Expect(value.starts_with(util::kServersJSONCookie), "a Set-Cookie for another cookie");
  }
  return 0;
}
