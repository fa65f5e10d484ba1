#pragma once
// Incremental gzip compression at zlib's default level.
#include <memory>
#include <string>
#include <string_view>

namespace web {

class GzipEncoder {
 public:
  GzipEncoder();
  ~GzipEncoder();
  GzipEncoder(const GzipEncoder&) = delete;
  GzipEncoder& operator=(const GzipEncoder&) = delete;

  enum class Mode { Buffer, Flush, Finish };
  // Compresses `input` and returns the bytes ready to send; Flush makes everything so far decodable,
  // Finish ends the stream.
  std::string Encode(std::string_view input, Mode mode);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// One-shot form.
std::string GzipCompress(std::string_view input);

}  // namespace web
