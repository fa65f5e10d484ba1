#pragma once
// Where the index page gets its script block: behind every opening body tag that has a blank right after
// "body" (the pattern "<body [^>]*>": the tag runs to the first ">"). The bare "<body>" and "<BODY ...>" do not
// count.
#include <string_view>

namespace constants {

inline constexpr std::string_view BodyTagStart = "<body ";
inline constexpr char BodyTagEnd = '>';

// Written right behind each body tag, as template source: one declaration per line, none with a semicolon.
inline constexpr std::string_view ScriptBlock =
    "\n\t<script>\n\t\t{{.AppConfigDeclaration}}\n\t\t{{.DBConfigDeclaration}}\n\t\t{{.MetricsConfigDeclaration}}"
    "\n\t</script>\n";

}  // namespace constants
