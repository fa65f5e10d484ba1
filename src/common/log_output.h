#pragma once
// Where the process logger and the access log write. Until UseFiles the logger writes to standard error.
#include <string_view>

#include "common/log.h"

namespace util::log {

// From now on log lines go to `all_fd` and access lines to `access_fd`; with `echo_to_stdout` each line is
// written to standard output first. The logger owns the two descriptors from here on.
void UseFiles(int all_fd, int access_fd, bool echo_to_stdout);

// Closes the two log files. Lines written afterwards no longer reach them (they still reach standard
// output when echoing); no write ever goes to a closed descriptor.
void CloseFiles();

std::string_view LevelName(Level level);

}  // namespace util::log
