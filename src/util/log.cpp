/*
 * Sends messages to standard error and access lines to standard output.
 */
#include "util/log.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace util::log {

void Write(Level level, std::string_view message) {
  if (level > Level::Info) return;
  // The precision bounds the read, since a string_view need not end in a null.
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
}

void WriteAccess(std::string_view line) { std::fwrite(line.data(), 1, line.size(), stdout); }

void Fatal(std::string_view message) {
  Write(Level::Fatal, message);
  std::exit(1);
}

}  // namespace util::log
