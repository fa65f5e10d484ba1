/*
 * Checks a host-and-port value by its form alone, without resolving anything. A leading bracket
 * requires an IPv6 address up to the closing one; any other value is split at its first colon and
 * the part before it checked character by character. Both paths leave a port for the same final
 * test.
 */
#include "web/host_field.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <string>

namespace web {
namespace {

bool IsNameCharacter(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~!$&'()*+,;=").find(c) != std::string_view::npos;
}

// Letters, digits, "-._~", the sub-delimiters and %-escapes; an IPv4 address is one such name.
bool IsRegisteredName(std::string_view name) {
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '%') {
      // Both hex digits must lie inside the name: "%4" has size 2, so at i = 0 the test 2 >= 2
      // rejects it before any read past the end.
      if (i + 2 >= name.size() || !std::isxdigit(static_cast<unsigned char>(name[i + 1])) ||
          !std::isxdigit(static_cast<unsigned char>(name[i + 2])))
        return false;
      i += 2;
    } else if (!IsNameCharacter(name[i])) {
      return false;
    }
  }
  return true;
}

bool IsIpv6Address(std::string_view text) {
  in6_addr address;
  // inet_pton reads up to a terminating zero, which a view does not promise, hence the copy.
  return inet_pton(AF_INET6, std::string(text).c_str(), &address) == 1;
}

}  // namespace

bool IsHostAndPort(std::string_view value) {
  std::string_view host = value;
  std::string_view port;
  if (value.starts_with('[')) {
    size_t close = value.find(']');
    if (close == std::string_view::npos || !IsIpv6Address(value.substr(1, close - 1))) return false;
    host = value.substr(0, close + 1);
    std::string_view rest = value.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return false;
    port = rest.empty() ? rest : rest.substr(1);
  } else {
    size_t colon = value.find(':');
    if (colon != std::string_view::npos) {
      host = value.substr(0, colon);
      port = value.substr(colon + 1);
    }
    if (!IsRegisteredName(host)) return false;
  }
  // An empty port passes, so "host:" is accepted; "a:1:2" fails here because its port is "1:2".
  return std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace web
