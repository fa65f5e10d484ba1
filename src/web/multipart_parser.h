#pragma once
// The framing of a multipart/form-data body, fed with bytes as they arrive: it tells where parts begin, hands
// out their content in pieces and finds the end, without holding more than one piece and one part header.
// multipart_reader.h builds forms on it, from a streamed body or from one in memory.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace web {

// What a part's header says about it.
struct PartHead {
  std::string name;                     // form field name ("" when the part has none)
  std::optional<std::string> filename;  // the "filename" parameter as sent, when present
  bool has_content_type = false;
  // A file part: it names a file, or carries a Content-Type of its own.
  bool IsFile() const { return filename.has_value() || has_content_type; }
};

// The boundary of a multipart/form-data Content-Type; nothing, with the reason in `*error`, for another type.
std::optional<std::string> MultipartBoundary(std::string_view content_type, std::string* error);

class MultipartParser {
 public:
  static constexpr size_t kMaxPartHeaderBytes = 16 * 1024;

  explicit MultipartParser(std::string_view boundary);

  enum class Event {
    NeedMore,   // feed more bytes (or Finish)
    PartBegin,  // Head() describes the new part
    Content,    // Content() holds the next piece of the current part
    PartEnd,
    End,    // the closing delimiter: nothing further is read
    Failed  // Error() says why; the body is not a valid form
  };

  void Append(std::string_view bytes);
  // Room for `size` more bytes at the end of what is held, for a read to fill in place; Commit then says how
  // many it did. Moves what is held (at most a delimiter's length in the middle of a part).
  char* Room(size_t size);
  void Commit(size_t size) { size_ += size; }
  // Bytes held and not yet handed out.
  size_t Held() const { return size_ - pos_; }
  void Finish();  // the body ended
  Event Next();

  const PartHead& Head() const { return head_; }
  std::string_view Content() const { return content_; }  // valid until the next Append, Room or Next
  const std::string& Error() const { return error_; }

 private:
  enum class State { Preamble, AfterDelimiter, Headers, Body, Done };
  Event Fail(std::string error);
  bool ParseHead(std::string_view block);
  // The next delimiter at or after `from`: one followed by "--", a blank or a line end, or by nothing yet.
  size_t FindDelimiter(std::string_view view, size_t from) const;
  void Compact();

  std::string delimiter_;  // CRLF "--" boundary
  // What is held: it starts with a CRLF of our own, so that the first delimiter looks like the others. Not a
  // string, whose growth would zero the room that a read is about to fill.
  std::unique_ptr<char[]> buffer_;
  size_t capacity_ = 0;
  size_t size_ = 0;
  size_t pos_ = 0;
  bool finished_ = false;
  State state_ = State::Preamble;
  PartHead head_;
  std::string_view content_;
  std::string error_;
};

}  // namespace web
