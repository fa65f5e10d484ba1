#pragma once
// Lexical cleaning of a slash-separated path, without looking at any file.
#include <string>
#include <string_view>

namespace util {

// Runs of "/" become one, "." elements go, ".." removes the element before it (dropped at the start of a
// rooted path, kept at the start of a relative one), a trailing "/" goes; an empty result is ".".
std::string CleanPathLexically(std::string_view path);

// The text after the last "/" of a cleaned path ("/" stays "/").
std::string LastPathElement(std::string_view path);

}  // namespace util
