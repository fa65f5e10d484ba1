/*
 * Cuts a multipart body that arrives in arbitrary pieces into part headers, content and ends.
 * Bytes enter through Append, or through Room and then Commit; the caller repeats Next until it
 * asks for more, and calls Finish when the input is over. Next walks a state machine over a single
 * buffer in which pos_ divides what is consumed from what is still held, and it keeps back bytes
 * that could be the start of a delimiter. A view from Content points into that buffer, so it has
 * to be used before the buffer moves.
 */
#include "web/multipart_parser.h"

#include <string.h>  // memmem

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "common/text.h"

namespace web {
namespace {

constexpr std::string_view kCRLF = "\r\n";
constexpr size_t kMaxBoundary = 70;  // RFC 2046

using util::AsciiLower;

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

struct Parameter {
  std::string name;  // lower case
  std::string value;
};

// "type; a=1; b="x y"" into the lower-case type and its parameters. Inside quotes a backslash escapes only a
// quote or a backslash: browsers send Windows paths unescaped.
std::string ParseHeaderValue(std::string_view text, std::vector<Parameter>& parameters) {
  size_t semi = text.find(';');
  std::string type = AsciiLower(Trim(text.substr(0, semi)));
  text = semi == std::string_view::npos ? std::string_view() : text.substr(semi + 1);
  while (!text.empty()) {
    text = Trim(text);
    size_t eq = text.find('=');
    size_t end = text.find(';');
    // With no ';' left, end is npos and a found '=' can't exceed it, so the last parameter is
    // still read; in "a; b=1" the '=' lies past the ';' and only a is dropped.
    if (eq == std::string_view::npos || eq > end) {  // a parameter without a value
      text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
      continue;
    }
    Parameter parameter{AsciiLower(Trim(text.substr(0, eq))), {}};
    text = Trim(text.substr(eq + 1));
    if (!text.empty() && text.front() == '"') {
      size_t i = 1;
      for (; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\\')) ++i;
        parameter.value.push_back(text[i]);
      }
      // i is at the closing quote, or at the end if none came; min keeps substr in range. The
      // search for ';' starts anew because one inside the quotes doesn't separate parameters.
      text = text.substr(std::min(i + 1, text.size()));
      end = text.find(';');
    } else {
      end = text.find(';');
      parameter.value = std::string(Trim(text.substr(0, end)));
    }
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    parameters.push_back(std::move(parameter));
  }
  return type;
}

}  // namespace

std::optional<std::string> MultipartBoundary(std::string_view content_type, std::string* error) {
  std::vector<Parameter> parameters;
  if (ParseHeaderValue(content_type, parameters) != "multipart/form-data") {
    *error = "request Content-Type isn't multipart/form-data";
    return std::nullopt;
  }
  for (const auto& parameter : parameters) {
    if (parameter.name != "boundary") continue;
    // The first boundary parameter decides: an empty or overlong one ends the search with an
    // error, even if another follows.
    if (parameter.value.empty() || parameter.value.size() > kMaxBoundary) break;
    return parameter.value;
  }
  *error = "no multipart boundary param in Content-Type";
  return std::nullopt;
}

MultipartParser::MultipartParser(std::string_view boundary)
    : delimiter_(std::string(kCRLF) + "--" + std::string(boundary)) {
  Append(kCRLF);
}

void MultipartParser::Compact() {
  if (pos_ == 0) return;
  std::memmove(buffer_.get(), buffer_.get() + pos_, size_ - pos_);
  size_ -= pos_;
  pos_ = 0;
}

char* MultipartParser::Room(size_t size) {
  Compact();
  if (capacity_ - size_ < size) {
    // Doubling keeps repeated growth cheap, and the first term covers a large request or the first
    // one: 80 held of 100 with 30 asked gives 200, with 200 asked 280.
    const size_t capacity = std::max(size_ + size, 2 * capacity_);
    auto larger = std::make_unique_for_overwrite<char[]>(capacity);
    if (size_ > 0) std::memcpy(larger.get(), buffer_.get(), size_);
    buffer_ = std::move(larger);
    capacity_ = capacity;
  }
  return buffer_.get() + size_;
}

void MultipartParser::Append(std::string_view bytes) {
  if (bytes.empty()) return;
  std::memcpy(Room(bytes.size()), bytes.data(), bytes.size());
  Commit(bytes.size());
}

void MultipartParser::Finish() { finished_ = true; }

MultipartParser::Event MultipartParser::Fail(std::string error) {
  error_ = std::move(error);
  // Done with a non-empty error_ makes the failure stick: later calls of Next answer Failed again.
  state_ = State::Done;
  return Event::Failed;
}

bool MultipartParser::ParseHead(std::string_view block) {
  // Cleared so that a name or filename of the previous part can't carry over.
  head_ = PartHead{};
  while (!block.empty()) {
    size_t end = block.find(kCRLF);
    std::string_view line = block.substr(0, end);
    block = end == std::string_view::npos ? std::string_view() : block.substr(end + 2);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    std::string name = AsciiLower(Trim(line.substr(0, colon)));
    std::string_view value = Trim(line.substr(colon + 1));
    if (name == "content-type") head_.has_content_type = true;
    if (name != "content-disposition") continue;
    std::vector<Parameter> parameters;
    if (ParseHeaderValue(value, parameters) != "form-data") continue;
    for (auto& parameter : parameters) {
      if (parameter.name == "name") head_.name = std::move(parameter.value);
      if (parameter.name == "filename") head_.filename = std::move(parameter.value);
    }
  }
  return true;
}

size_t MultipartParser::FindDelimiter(std::string_view view, size_t from) const {
  // memmem skips through a large piece of content many times faster than a search for its first byte (CR,
  // which binary content holds every few hundred bytes) followed by a comparison.
  while (from < view.size()) {
    const void* hit = ::memmem(view.data() + from, view.size() - from, delimiter_.data(), delimiter_.size());
    if (hit == nullptr) break;
    const size_t found = static_cast<const char*>(hit) - view.data();
    from = found + 1;
    size_t after = found + delimiter_.size();
    // With boundary X, "--Xy" is content, so the search goes on one byte later. A match at the
    // very end is returned though undecided; callers must check for that case.
    if (after == view.size() || std::string_view("- \t\r\n").find(view[after]) != std::string_view::npos) return found;
  }
  return std::string_view::npos;
}

MultipartParser::Event MultipartParser::Next() {
  const std::string_view view(buffer_.get(), size_);
  const size_t held = delimiter_.size() - 1;  // bytes that may begin a delimiter not yet complete
  switch (state_) {
    case State::Preamble: {
      size_t found = FindDelimiter(view, pos_);
      if (found == std::string_view::npos || (found + delimiter_.size() == view.size() && !finished_)) {
        // Preamble text is dropped while waiting, so a long one doesn't pile up in the buffer; a
        // possible delimiter at its end stays.
        if (found != std::string_view::npos) {
          pos_ = found;
        } else if (view.size() > pos_ + held) {
          pos_ = view.size() - held;
        }
        return finished_ ? Fail("multipart: NextPart: EOF") : Event::NeedMore;
      }
      pos_ = found + delimiter_.size();
      state_ = State::AfterDelimiter;
      return Next();
    }
    case State::AfterDelimiter: {
      if (view.size() - pos_ >= 2 && view.substr(pos_, 2) == "--") {
        state_ = State::Done;
        return Event::End;
      }
      size_t crlf = view.find(kCRLF, pos_);
      if (crlf == std::string_view::npos) {
        if (finished_ || view.size() - pos_ > 256) return Fail("multipart: NextPart: EOF");
        return Event::NeedMore;
      }
      // Blanks may pad the delimiter line; anything else there fails the form.
      if (Trim(view.substr(pos_, crlf - pos_)).size() != 0) return Fail("multipart: expecting a new Part");
      pos_ = crlf + 2;
      state_ = State::Headers;
      return Next();
    }
    case State::Headers: {
      // A part without headers starts with the blank line itself, a lone CRLF; otherwise the last
      // header line's CRLF and the blank line make four bytes to skip.
      size_t end = view.substr(pos_, 2) == kCRLF ? pos_ : view.find("\r\n\r\n", pos_);
      if (end == std::string_view::npos) {
        if (view.size() - pos_ > kMaxPartHeaderBytes) return Fail("multipart: part header too large");
        return finished_ ? Fail("multipart: NextPart: EOF") : Event::NeedMore;
      }
      // Checked again as the whole header may have arrived at once, never having met the test
      // above.
      if (end - pos_ > kMaxPartHeaderBytes) return Fail("multipart: part header too large");
      if (!ParseHead(view.substr(pos_, end - pos_))) return Fail("malformed MIME header line");
      pos_ = end + (end == pos_ ? 2 : 4);
      state_ = State::Body;
      return Event::PartBegin;
    }
    case State::Body: {
      size_t found = FindDelimiter(view, pos_);
      size_t end = found;
      // Without a delimiter the last held bytes stay back: boundary X makes a 5-byte delimiter, so
      // of 100 unread bytes 96 go out and 4 wait.
      if (found == std::string_view::npos) end = view.size() > pos_ + held ? view.size() - held : pos_;
      // Content before the delimiter goes out first; the next call finds the delimiter at pos_ and
      // goes on to PartEnd.
      if (end > pos_) {
        content_ = view.substr(pos_, end - pos_);
        pos_ = end;
        return Event::Content;
      }
      if (found == std::string_view::npos) return finished_ ? Fail("multipart: NextPart: EOF") : Event::NeedMore;
      if (found + delimiter_.size() == view.size() && !finished_) return Event::NeedMore;  // what follows decides
      pos_ = found + delimiter_.size();
      state_ = State::AfterDelimiter;
      return Event::PartEnd;
    }
    case State::Done: break;
  }
  return error_.empty() ? Event::End : Event::Failed;
}

}  // namespace web
