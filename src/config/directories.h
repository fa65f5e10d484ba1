#pragma once
#include <sys/types.h>

#include <optional>
#include <string>

namespace config {

// Creates `path` and its missing parents with `mode`; an existing folder is fine. Returns the error text.
std::optional<std::string> MakeDirectories(const std::string& path, mode_t mode);

// "<operation> <path>: <reason of errno>", the form of every file error of the start-up.
std::string FileError(const std::string& operation, const std::string& path, int error_number);

}  // namespace config
