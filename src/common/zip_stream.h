#pragma once
// A ZIP archive made by libarchive a piece at a time, for streaming: the bytes of each step wait in memory
// until the caller takes them. Entries are stored without compression, their sizes and checksums follow the
// data in a data descriptor, names are UTF-8.
#include <memory>
#include <string>

#include "common/virtual_file.h"

struct archive;

namespace util {

class ZipStream {
 public:
  ZipStream();  // throws std::runtime_error when libarchive cannot be set up
  ~ZipStream();
  ZipStream(const ZipStream&) = delete;
  ZipStream& operator=(const ZipStream&) = delete;

  // Adds one entry; false when libarchive refuses it.
  bool Add(const models::VirtualFile& file);
  // Writes the central directory and the end record; false when libarchive fails.
  bool Close();
  // The archive bytes made since the last call.
  std::string TakeOutput();

 private:
  struct archive* archive_ = nullptr;
  std::string output_;
};

}  // namespace util
