#pragma once
// Files and folders by path, each failure told in the form "<operation> <path>: <reason>".
#include <sys/types.h>

#include <optional>
#include <string>

namespace util {

// Creates `path` and its missing parents with `mode`; an existing folder is fine. Returns the error text.
std::optional<std::string> MakeDirectories(const std::string& path, mode_t mode);

// `name` inside `folder` ("a" and "b" give "a/b").
std::string JoinPath(const std::string& folder, const std::string& name);

// "<operation> <path>: <reason of errno>", the form of every file error.
std::string FileError(const std::string& operation, const std::string& path, int error_number);

// The whole content of the file; nothing on failure, with the error's text in *error.
std::optional<std::string> ReadWholeFile(const std::string& path, std::string* error);

}  // namespace util
