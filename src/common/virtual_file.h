#pragma once
// A file that exists only in memory: one entry of a dashboards export archive.
#include <sys/stat.h>

#include <string>

namespace models {

struct VirtualFile {
  std::string FileName;
  std::string Data;

  // A read-only regular file, so that extracted copies are read-only too.
  static constexpr mode_t Mode = S_IFREG | 0444;
};

}  // namespace models
