#pragma once
// Secrets never reach a log line: the query values of parameters that name a password, token, key, secret or
// session are replaced by "REDACTED" wherever a URL shows up in the line.
#include <string>
#include <string_view>

namespace util {

// `text` with every secret query value replaced by "REDACTED". The text may be a request target, a URL, or a
// message that quotes URLs (`Get "http://host/p?token=t": dial tcp ...`): a query starts at "?", its pairs
// are separated by "&", and it ends at a blank or at the closing quote of a quoted URL.
std::string RedactSecretQueryValues(std::string_view text);

}  // namespace util
