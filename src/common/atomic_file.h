#pragma once
// Writing a file that holds state so that readers see the old content or the new, never a mix: a temporary
// file in the same folder is written, flushed to disk and renamed over the target.
#include <optional>
#include <string>
#include <string_view>

namespace util {

// Twelve random hex digits for the name of a temporary file.
std::string RandomFileSuffix();

// The error's text, or nothing on success. A new file gets `mode` less the process's file-creation mask.
// On failure the target is left as it was and the temporary file is removed.
std::optional<std::string> WriteFileAtomically(const std::string& path, std::string_view bytes, unsigned mode);

// Removes the temporary files of `path` ("<name>.tmp-<hex digits>" beside it) that a process killed between
// creating one and its rename left behind; nothing else in the folder. For the start of the one writer of
// `path`, before it writes.
void RemoveLeftoverTemporaryFiles(const std::string& path);

}  // namespace util
