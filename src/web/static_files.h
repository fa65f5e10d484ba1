#pragma once
// Trees of static files. A request path is unescaped, cleaned behind "/" (so "." and ".." cannot leave the
// tree) and joined to the root; a directory stands for its "index.html".
#include <optional>
#include <string>
#include <string_view>

#include "web/context.h"

namespace web {

// "/" + path with "." and ".." segments resolved and repeated "/" folded, never above "/".
std::string CleanPath(std::string_view path);

class OpenFile;

// The file under `root` for the still-escaped relative path, opened into `file`, or nothing when it names no
// file. An invalid escape is an error (500).
std::optional<std::string> ResolveFile(const std::string& root, std::string_view escaped_path, OpenFile& file);

// A route handler serving `root` for the route's "*" remainder; a miss is the not-found error.
Handler StaticTree(std::string root);

// A middleware serving `root` for the route's "*" remainder (or the whole path on a route without one);
// a miss goes on to the next handler.
Middleware StaticFiles(std::string root);

}  // namespace web
