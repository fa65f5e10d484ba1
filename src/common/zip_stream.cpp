#include "common/zip_stream.h"

#include <archive.h>
#include <archive_entry.h>

#include <ctime>
#include <stdexcept>
#include <utility>

namespace util {
namespace {

la_ssize_t Collect(struct archive*, void* output, const void* bytes, size_t size) {
  static_cast<std::string*>(output)->append(static_cast<const char*>(bytes), size);
  return static_cast<la_ssize_t>(size);
}

// The modification time of every entry: midnight of 1 January 2049, local time, the date that an MS-DOS
// date field shows for a zero time value (year 1 less 1980 wraps around the 7-bit year).
time_t EntryTime() {
  std::tm day{};
  day.tm_year = 2049 - 1900;
  day.tm_mday = 1;
  day.tm_isdst = -1;
  return std::mktime(&day);
}

}  // namespace

ZipStream::ZipStream() : archive_(archive_write_new()) {
  if (archive_ == nullptr) throw std::runtime_error("could not allocate the archive writer");
  // No blocking: every piece reaches the output at once, and the end is not padded.
  if (archive_write_set_format_zip(archive_) != ARCHIVE_OK ||
      archive_write_set_options(archive_, "zip:compression-level=0,zip:hdrcharset=UTF-8") != ARCHIVE_OK ||
      archive_write_set_bytes_per_block(archive_, 0) != ARCHIVE_OK ||
      archive_write_open(archive_, &output_, nullptr, Collect, nullptr) != ARCHIVE_OK) {
    std::string error = archive_error_string(archive_) ? archive_error_string(archive_) : "unknown error";
    archive_write_free(archive_);
    throw std::runtime_error(error);
  }
}

ZipStream::~ZipStream() { archive_write_free(archive_); }

bool ZipStream::Add(const models::VirtualFile& file) {
  std::unique_ptr<archive_entry, void (*)(archive_entry*)> entry(archive_entry_new(), archive_entry_free);
  if (!entry) return false;
  archive_entry_set_pathname_utf8(entry.get(), file.FileName.c_str());
  archive_entry_set_mode(entry.get(), models::VirtualFile::Mode);
  archive_entry_set_mtime(entry.get(), EntryTime(), 0);
  // The size stays unset, so that it follows the data in a data descriptor as a streaming writer's does.
  if (archive_write_header(archive_, entry.get()) < ARCHIVE_WARN) return false;
  if (!file.Data.empty() && archive_write_data(archive_, file.Data.data(), file.Data.size()) < 0) return false;
  return archive_write_finish_entry(archive_) >= ARCHIVE_WARN;
}

bool ZipStream::Close() { return archive_write_close(archive_) == ARCHIVE_OK; }

std::string ZipStream::TakeOutput() { return std::exchange(output_, std::string()); }

}  // namespace util
