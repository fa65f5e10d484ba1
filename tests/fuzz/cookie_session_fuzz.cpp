// The servers-json cookie session. First byte even: the rest is a cookie value to decode (random bytes, and
// mutations of real values in the seeds). Odd: the rest is name/value pairs (split at NUL bytes) that are
// encoded and must decode to the same values.
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "request/cookie_session.h"
#include "request/cookies.h"

namespace {

const config::CookieStoreKeys kKeys{std::string(64, 'h'), std::string(32, 'b')};

util::SessionValues Pairs(std::string_view text) {
  util::SessionValues values;
  std::string name;
  bool have_name = false;
  while (true) {
    const size_t end = text.find('\0');
    std::string piece(text.substr(0, end));
    if (have_name)
      values[name] = std::move(piece);
    else
      name = std::move(piece);
    have_name = !have_name;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return values;
}

bool IsUtf8(const util::SessionValues& values) {
  try {
    nlohmann::json(values).dump();
    return true;
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view rest = fuzz::Bytes(data + 1, size - 1);
  if (data[0] % 2 == 0) {
    util::DecodeCookieSession(util::kServersJSONCookie, rest, kKeys);
    return 0;
  }
  const util::SessionValues values = Pairs(rest);
  std::string cookie;
  try {
    cookie = util::EncodeCookieSession(util::kServersJSONCookie, values, kKeys);
  } catch (const std::runtime_error&) {
    return 0;  // too large for a cookie
  }
  std::optional<util::SessionValues> decoded = util::DecodeCookieSession(util::kServersJSONCookie, cookie, kKeys);
  fuzz::Expect(decoded.has_value(), "an encoded session does not decode");
  fuzz::Expect(!IsUtf8(values) || *decoded == values, "a session decodes to other values");
  fuzz::Expect(!util::DecodeCookieSession("other", cookie, kKeys), "a session opens under another cookie name");
  return 0;
}
