/*
 * Splits URL text into its parts, puts them together again and resolves references against a base.
 * Parse cuts from the outside in: fragment, scheme, query, authority, then path, each step working
 * on what the previous one left. Escape and Unescape do the percent-coding for all parts, steered
 * by a Mode. A path is held twice, decoded in `path` and, where needed, as written in `raw_path`;
 * SetPath fills both together and EscapedPath chooses between them. Failures travel as an empty
 * optional plus a reason string.
 */
#include "common/url.h"

#include <cctype>
#include <vector>

#include "common/text.h"

namespace util {
namespace {

// The part of the URL a text belongs to, since the same character may be literal in one part and a
// separator in another: '/' stays as it is in Path but becomes %2F in PathSegment.
enum class Mode { Path, PathSegment, Host, UserPassword, QueryComponent, Fragment };

bool IsAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Escape, Unescape and ValidEncoded all rely on this table, so a change here affects both writing
// and what is accepted. Characters not listed reach the last line and are escaped, among them '%'
// and the blank.
bool ShouldEscape(char c, Mode mode) {
  if (IsAlnum(c)) return false;
  if (mode == Mode::Host) {
    switch (c) {
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case ':':
      case '[':
      case ']':
      case '<':
      case '>':
      case '"': return false;
    }
  }
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~': return false;
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '?':
    case '@':
      switch (mode) {
        case Mode::Path: return c == '?';
        case Mode::PathSegment: return c == '/' || c == ';' || c == ',' || c == '?';
        case Mode::UserPassword: return c == '@' || c == '/' || c == '?' || c == ':';
        case Mode::QueryComponent: return true;
        case Mode::Fragment: return false;
        // '/', '?' and '@' get here and go on to the final `return true`, as they delimit the
        // authority and cannot stand in a host.
        case Mode::Host: break;
      }
  }
  if (mode == Mode::Fragment && (c == '!' || c == '(' || c == ')' || c == '*')) return false;
  return true;
}

std::string Quote(std::string_view text) { return "\"" + std::string(text) + "\""; }

std::optional<std::string> Unescape(std::string_view text, Mode mode, std::string* error) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // The length is tested first so that the digits are not read past the end: "%4" at the end
      // of the text fails here.
      if (i + 2 >= text.size() || HexValue(text[i + 1]) < 0 || HexValue(text[i + 2]) < 0) {
        *error = "invalid URL escape " + Quote(text.substr(i, 3));
        return std::nullopt;
      }
      // In a host only escaped bytes of multi-byte characters are allowed.
      if (mode == Mode::Host && HexValue(text[i + 1]) < 8) {
        *error = "invalid URL escape " + Quote(text.substr(i, 3));
        return std::nullopt;
      }
      // "%C3" gives 12 * 16 + 3 = 195. The byte is added as it is; whether the result is valid
      // UTF-8 is not checked.
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else if (c == '+' && mode == Mode::QueryComponent) {
      out += ' ';
    } else {
      // A raw blank makes a host invalid, while raw bytes from 0x80 up pass and are
      // percent-encoded when String writes the host.
      if (mode == Mode::Host && static_cast<unsigned char>(c) < 0x80 && ShouldEscape(c, mode)) {
        *error = "invalid character " + Quote(std::string_view(&c, 1)) + " in host name";
        return std::nullopt;
      }
      out += c;
    }
  }
  return out;
}

std::string Escape(std::string_view text, Mode mode) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == ' ' && mode == Mode::QueryComponent) {
      out += '+';
    } else if (ShouldEscape(c, mode)) {
      out += '%';
      // Without the cast a negative char would give a negative index into kHex.
      out += kHex[static_cast<unsigned char>(c) >> 4];
      out += kHex[static_cast<unsigned char>(c) & 15];
    } else {
      out += c;
    }
  }
  return out;
}

// Whether `text` is a valid escaped form for `mode` (some characters may stay unescaped).
bool ValidEncoded(std::string_view text, Mode mode) {
  // The listed characters may appear raw even where Escape would encode them, so "/a(b)" is valid
  // although Escape writes "/a%28b%29". A '%' passes without a look at its digits; EscapedPath
  // checks those by decoding.
  for (char c : text) {
    switch (c) {
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case ':':
      case '@':
      case '[':
      case ']':
      case '%': continue;
      default:
        if (ShouldEscape(c, mode)) return false;
    }
  }
  return true;
}

// ":" followed by digits (possibly none), or nothing.
bool ValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1))
    if (c < '0' || c > '9') return false;
  return true;
}

bool PortInRange(std::string_view colon_port) {
  // Expects text that ValidOptionalPort has accepted. Leading zeros are dropped first, so ":00080"
  // counts as 80; five remaining digits can then be compared as text, because equal lengths sort
  // like numbers.
  std::string_view digits = colon_port.substr(colon_port.empty() ? 0 : 1);
  size_t first = digits.find_first_not_of('0');
  if (first == std::string_view::npos) return true;
  digits.remove_prefix(first);
  return digits.size() < 5 || (digits.size() == 5 && digits <= "65535");
}

std::optional<std::string> ParseHost(std::string_view host, std::string* error) {
  std::string_view colon_port;
  // In a bracketed address the port is looked for only after the last ']', so the colons of
  // "[::1]" are not taken for one. The port is only checked here: the returned host still contains
  // it.
  if (!host.empty() && host[0] == '[') {
    size_t close = host.rfind(']');
    if (close == std::string_view::npos) {
      *error = "missing ']' in host";
      return std::nullopt;
    }
    colon_port = host.substr(close + 1);
  } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    colon_port = host.substr(colon);
  }
  if (!ValidOptionalPort(colon_port) || !PortInRange(colon_port)) {
    *error = "invalid port " + Quote(colon_port) + " after host";
    return std::nullopt;
  }
  return Unescape(host, Mode::Host, error);
}

// '@' is allowed because Parse splits the authority at its last '@'. The digits after '%' are
// checked by the Unescape call that follows in Parse.
bool ValidUserinfo(std::string_view text) {
  for (char c : text) {
    if (IsAlnum(c)) continue;
    switch (c) {
      case '-':
      case '.':
      case '_':
      case ':':
      case '~':
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case '%':
      case '@': continue;
      default: return false;
    }
  }
  return true;
}

// The scheme: a letter, then letters, digits, '+', '-' or '.', ended by ':'. No scheme when the text
// does not start that way.
std::optional<std::string_view> SchemeOf(std::string_view text, std::string_view* rest, std::string* error) {
  // There are three outcomes: a scheme, an empty view with `*rest` set to the whole text, or
  // nullopt for text that starts with ':'. A leading digit or sign ends the search, so "1a:b" has
  // no scheme.
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (std::isalpha(static_cast<unsigned char>(c))) continue;
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) {
        *error = "missing protocol scheme";
        return std::nullopt;
      }
      *rest = text.substr(i + 1);
      return text.substr(0, i);
    }
    break;
  }
  *rest = text;
  return std::string_view();
}

bool SetPath(Url& url, std::string_view escaped, std::string* error) {
  auto path = Unescape(escaped, Mode::Path, error);
  if (!path) return false;
  url.path = *path;
  // The written form is kept only when encoding the decoded path would not reproduce it: "/a%2Fb"
  // decodes to "/a/b" and must be remembered, while "/a%20b" can be rebuilt and leaves raw_path
  // empty.
  url.raw_path = Escape(url.path, Mode::Path) == escaped ? "" : std::string(escaped);
  return true;
}

}  // namespace

std::optional<Url> Url::Parse(std::string_view text, std::string* error) {
  std::string reason;
  auto fail = [&]() -> std::optional<Url> {
    *error = "parse " + Quote(RedactPassword(text)) + ": " + reason;
    return std::nullopt;
  };
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      reason = "invalid control character in URL";
      return fail();
    }
  }
  Url url;
  std::string_view rest = text;
  // The fragment goes first, so that a '?' after the '#' is not taken for the start of a query.
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    auto fragment = Unescape(rest.substr(hash + 1), Mode::Fragment, &reason);
    if (!fragment) return fail();
    url.fragment = *fragment;
    rest = rest.substr(0, hash);
  }
  if (rest == "*") {
    url.path = "*";
    return url;
  }
  auto scheme = SchemeOf(rest, &rest, &reason);
  if (!scheme) return fail();
  url.scheme = AsciiLower(*scheme);

  // A lone '?' at the end leaves raw_query empty; the flag lets String write the '?' again.
  if (!rest.empty() && rest.back() == '?' && rest.find('?') == rest.size() - 1) {
    url.force_query = true;
    rest.remove_suffix(1);
  } else if (size_t question = rest.find('?'); question != std::string_view::npos) {
    url.raw_query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }

  if (rest.empty() || rest[0] != '/') {
    // With a scheme and no '/', the rest stays undivided and no host is set: "localhost:8080"
    // gives scheme "localhost" and opaque "8080".
    if (!url.scheme.empty()) {
      url.opaque = std::string(rest);
      return url;
    }
    // A relative path whose first segment holds a colon would read as a scheme.
    size_t colon = rest.find(':');
    if (colon != std::string_view::npos && colon < rest.find('/')) {
      reason = "first path segment in URL cannot contain colon";
      return fail();
    }
  }

  // "///path" without a scheme is a path; with one, an empty authority.
  if (rest.substr(0, 2) == "//" && (!url.scheme.empty() || rest.substr(0, 3) != "///")) {
    std::string_view authority = rest.substr(2);
    size_t slash = authority.find('/');
    rest = slash == std::string_view::npos ? std::string_view() : authority.substr(slash);
    authority = authority.substr(0, slash);
    std::string_view host_part = authority;
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
      std::string_view user_info = authority.substr(0, at);
      if (!ValidUserinfo(user_info)) {
        reason = "net/url: invalid userinfo";
        return fail();
      }
      // Decoding serves only as a check; user_info is stored as written, and String puts it back
      // without escaping.
      if (!Unescape(user_info, Mode::UserPassword, &reason)) return fail();
      url.user_info = std::string(user_info);
      host_part = authority.substr(at + 1);
    }
    auto host = ParseHost(host_part, &reason);
    if (!host) return fail();
    url.host = *host;
  }
  if (!SetPath(url, rest, &reason)) return fail();
  return url;
}

namespace {

// The escaped path `reference` read relative to the escaped path `base`, without "." and ".." segments.
std::string ResolvePath(std::string_view base, std::string_view reference) {
  // With base "/a/b/c" and reference "../d" the last base segment is cut off, giving "/a/b/../d";
  // the loop then drops b and returns "/a/d". The views in `kept` point into `full`, which must
  // not change after this merge.
  std::string full;
  if (reference.empty()) {
    full = base;
  } else if (reference[0] != '/') {
    size_t slash = base.rfind('/');
    full = std::string(slash == std::string_view::npos ? std::string_view() : base.substr(0, slash + 1));
    full += reference;
  } else {
    full = reference;
  }
  if (full.empty()) return full;
  std::vector<std::string_view> kept;
  bool ends_as_directory = false;
  std::string_view rest = std::string_view(full).substr(full[0] == '/' ? 1 : 0);
  for (;;) {
    size_t slash = rest.find('/');
    std::string_view segment = rest.substr(0, slash);
    ends_as_directory = segment == "." || segment == "..";
    if (segment == "..") {
      if (!kept.empty()) kept.pop_back();
    } else if (segment != ".") {
      // Empty segments are kept, so "/a//b" and a trailing "/" survive.
      kept.push_back(segment);
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  std::string out;
  for (auto segment : kept) out.append("/").append(segment);
  // A path ending in a dot segment names a directory: "/a/b/.." becomes "/a/", not "/a".
  if (ends_as_directory || out.empty()) out += "/";
  return out;
}

}  // namespace

std::optional<Url> ResolveReference(const Url& base, std::string_view reference, std::string* error) {
  auto parsed = Url::Parse(reference, error);
  if (!parsed) return std::nullopt;
  const Url& ref = *parsed;
  Url url = ref;
  if (url.scheme.empty()) url.scheme = base.scheme;
  if (!ref.opaque.empty()) return url;
  std::string resolved;
  if (!ref.scheme.empty() || !ref.host.empty() || !ref.user_info.empty()) {
    // A reference with its own scheme or authority takes nothing but a missing scheme from the
    // base; the empty second argument just removes its dot segments.
    resolved = ResolvePath(ref.EscapedPath(), "");
  } else {
    url.user_info = base.user_info;
    url.host = base.host;
    // "?x=1" keeps the base path but brings its own query, whereas "#top" also keeps the base
    // query.
    if (ref.path.empty() && !ref.force_query && ref.raw_query.empty()) {
      url.raw_query = base.raw_query;
      url.force_query = base.force_query;
      if (ref.fragment.empty()) url.fragment = base.fragment;
    }
    // Joining the escaped forms keeps an encoded slash inside its segment; SetPath below then
    // decodes the result and replaces the path fields copied from the reference.
    resolved = ResolvePath(base.EscapedPath(), ref.EscapedPath());
  }
  if (!SetPath(url, resolved, error)) return std::nullopt;
  return url;
}

std::string Url::Hostname() const {
  std::string name = host;
  // In "[::1]" the text after the last colon is "1]", which is no port, so nothing is cut.
  // "[::1]:8080" first loses ":8080", then its brackets.
  if (size_t colon = name.rfind(':');
      colon != std::string::npos && ValidOptionalPort(std::string_view(name).substr(colon)))
    name.resize(colon);
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  return name;
}

std::string Url::Port() const {
  size_t colon = host.rfind(':');
  if (colon == std::string::npos || !ValidOptionalPort(std::string_view(host).substr(colon))) return "";
  return host.substr(colon + 1);
}

std::string Url::EscapedPath() const {
  // raw_path is used only while it still decodes to `path`, so a caller that changes `path` alone
  // gets the new path and not the old spelling.
  if (!raw_path.empty() && ValidEncoded(raw_path, Mode::Path)) {
    std::string ignored;
    if (auto decoded = Unescape(raw_path, Mode::Path, &ignored); decoded && *decoded == path) return raw_path;
  }
  // Escape would turn the star into "%2A".
  if (path == "*") return "*";
  return Escape(path, Mode::Path);
}

std::string Url::String() const {
  std::string out;
  if (!scheme.empty()) out += scheme + ":";
  if (!opaque.empty()) {
    out += opaque;
  } else {
    if (!scheme.empty() || !host.empty() || !user_info.empty()) {
      if (!host.empty() || !path.empty() || !user_info.empty()) out += "//";
      if (!user_info.empty()) out += user_info + "@";
      out += Escape(host, Mode::Host);
    }
    std::string escaped_path = EscapedPath();
    if (!escaped_path.empty() && escaped_path[0] != '/' && !host.empty()) out += "/";
    if (out.empty()) {
      // "a:b" alone would read as a scheme.
      size_t colon = escaped_path.find(':');
      if (colon != std::string::npos && colon < escaped_path.find('/')) out += "./";
    }
    out += escaped_path;
  }
  if (force_query || !raw_query.empty()) out += "?" + raw_query;
  if (!fragment.empty()) out += "#" + Escape(fragment, Mode::Fragment);
  return out;
}

std::string Url::Redacted() const {
  Url copy = *this;
  if (size_t colon = copy.user_info.find(':'); colon != std::string::npos)
    copy.user_info.replace(colon + 1, std::string::npos, "xxxxx");
  return copy.String();
}

std::string RedactPassword(std::string_view text) {
  std::string out(text);
  size_t start = out.find("//");
  if (start == std::string::npos) return out;
  start += 2;
  size_t end = out.find_first_of("/?#", start);
  if (end == std::string::npos) end = out.size();
  size_t at = out.rfind('@', end);
  if (at == std::string::npos || at < start) return out;
  size_t colon = out.find(':', start);
  if (colon == std::string::npos || colon > at) return out;
  return out.replace(colon + 1, at - colon - 1, "xxxxx");
}

std::optional<std::string> PathUnescape(std::string_view text) {
  std::string ignored;
  return Unescape(text, Mode::PathSegment, &ignored);
}

std::optional<std::string> QueryUnescape(std::string_view text) {
  std::string ignored;
  return Unescape(text, Mode::QueryComponent, &ignored);
}

std::string PathEscape(std::string_view text) { return Escape(text, Mode::PathSegment); }

std::string QueryEscape(std::string_view text) { return Escape(text, Mode::QueryComponent); }

}  // namespace util
