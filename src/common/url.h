#pragma once
// A parsed absolute or relative URL, in the shape the rest of the server reads it:
// scheme, host (with its port when one was given), path, raw query.
#include <optional>
#include <string>
#include <string_view>

namespace util {

struct Url {
  std::string scheme;     // "http", "https"; empty when the text had none
  std::string user_info;  // text before "@" in the authority, without the "@"
  std::string host;       // host, or host ":" port; IPv6 literals keep their brackets
  std::string path;       // decoded path
  std::string raw_path;   // path as written, when it differs from the encoded form of `path`
  std::string raw_query;  // text after "?", without the "?"
  bool force_query = false;
  std::string fragment;  // decoded fragment
  std::string opaque;    // text after "scheme:" when no "/" follows it ("mailto:a@b"); then the rest is empty

  // Host without the port (and without IPv6 brackets).
  std::string Hostname() const;
  // Port text, empty when none was given.
  std::string Port() const;
  // Path as it goes on the wire (escaped).
  std::string EscapedPath() const;
  // The whole URL again as text.
  std::string String() const;
  // The same with the password of the user information replaced by "xxxxx", for log lines.
  std::string Redacted() const;

  // Parses `text`; on failure returns nothing and puts a readable reason into `*error`.
  static std::optional<Url> Parse(std::string_view text, std::string* error);
};

// `reference` (a Location header, say) read relative to `base`, as a browser would: dot segments removed, the
// base's query kept for an empty reference. Nothing when `reference` does not parse (reason in `*error`).
std::optional<Url> ResolveReference(const Url& base, std::string_view reference, std::string* error);

// Percent-decoding of a path segment or query component; nothing on an invalid escape.
std::optional<std::string> PathUnescape(std::string_view text);
std::optional<std::string> QueryUnescape(std::string_view text);  // also turns '+' into ' '
std::string PathEscape(std::string_view text);                    // escapes a single path segment
std::string QueryEscape(std::string_view text);                   // escapes a query component

// URL text (or text holding one after "//") with the password of its user information replaced by "xxxxx".
std::string RedactPassword(std::string_view text);

}  // namespace util
