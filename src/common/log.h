#pragma once
// The process logger: one leveled logger writing logfmt lines (time, level, msg), safe from every thread.
// Threshold info: debug and trace lines are dropped. Fatal writes its line, then ends the process with 1.
#include <string_view>

namespace util::log {

enum class Level { Panic, Fatal, Error, Warning, Info, Debug, Trace };

void Write(Level level, std::string_view message);

inline void Error(std::string_view message) { Write(Level::Error, message); }
inline void Warning(std::string_view message) { Write(Level::Warning, message); }
inline void Info(std::string_view message) { Write(Level::Info, message); }
inline void Debug(std::string_view message) { Write(Level::Debug, message); }
[[noreturn]] void Fatal(std::string_view message);

// The access log (`AccessLogWriter`): one whole line per call, newline included. Lines bound for the access
// log's file alone reach it shortly after, in batches from a thread of their own.
void WriteAccess(std::string_view line);
// Returns once every access line written before the call has reached its file.
void FlushAccess();

}  // namespace util::log
