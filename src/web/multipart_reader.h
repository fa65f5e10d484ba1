#pragma once
// Reading a multipart/form-data body into a form: text values in memory, file parts in memory up to a shared
// budget and spooled to unnamed temporary files beyond it (gone when the form goes, also after a crash).
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "web/file_answer.h"
#include "web/request_body.h"

namespace web {

struct FormLimits {
  uint64_t file_memory_bytes = uint64_t{32} << 20;  // file content held in memory; larger parts are spooled
  uint64_t value_bytes = uint64_t{10} << 20;        // the text values together
  size_t max_parts = 1000;
  std::string spool_dir = "/tmp";  // where spooled file content goes
};

// The content of one file part.
class FormFile {
 public:
  FormFile(std::string field, std::string filename) : field_(std::move(field)), filename_(std::move(filename)) {}

  const std::string& Field() const { return field_; }
  const std::string& Filename() const { return filename_; }  // as the client sent it
  uint64_t Size() const { return size_; }
  // The spooled content, or nothing when the part is held in memory (Memory()).
  const OpenFile* Spool() const { return spool_.Fd() >= 0 ? &spool_ : nullptr; }
  const std::string& Memory() const { return memory_; }

 private:
  friend class FormBuilder;
  std::string field_;
  std::string filename_;
  uint64_t size_ = 0;
  std::string memory_;
  OpenFile spool_;
};

struct MultipartForm {
  std::vector<std::pair<std::string, std::string>> values;  // in the order of the request
  std::vector<FormFile> files;                              // in the order of the request
  // The first value of a field.
  std::optional<std::string> Value(std::string_view name) const;
};

// A body that is no valid form, or a spool file that cannot be written; what() is the reader's text.
class MultipartError : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Reads the whole form from `body`. Throws MultipartError; the HttpErrors of the body (too large, broken)
// pass through.
Task<MultipartForm> ReadMultipartForm(RequestBody& body, std::string_view content_type, const FormLimits& limits);

// The text values of a form already in memory (file parts are skipped); nothing, with the reason in
// `*error`, when it is not a valid multipart/form-data body.
std::optional<std::vector<std::pair<std::string, std::string>>> ParseMultipartValues(std::string_view body,
                                                                                     std::string_view content_type,
                                                                                     std::string* error);

// Every value of `name`, and the first, in a request's whole body when it is a multipart form.
std::vector<std::string> MultipartFormValues(const Request& request, std::string_view name);
std::optional<std::string> MultipartFormValue(const Request& request, std::string_view name);

}  // namespace web
