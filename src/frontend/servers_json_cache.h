#pragma once
// The servers list as read from the administrator's file, or a generated one-entry list when the file is
// missing or not JSON. One process-wide cache, guarded by one lock.
#include <filesystem>
#include <memory>
#include <string>

namespace util {

struct FileCache {
  std::shared_ptr<const std::string> Bytes;   // replaced, never changed in place
  std::filesystem::file_time_type ModTime{};  // the file's, or the moment of generation
  bool FromFile = false;                      // Bytes are the file's content, not the generated list
};

// The generated list: one entry of `ServerConfig`, indented by two blanks, no final line break.
std::string generateServersJSONBytes();

// The cache holding the list to serve, brought up to date with the file first (a copy taken under the lock).
FileCache getBaseServersJSON();

}  // namespace util
