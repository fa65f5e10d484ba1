/*
 * Hands a JSON message out byte by byte while turning the escapes inside its strings into plain
 * characters. The read loop copies text until it meets a backslash within a string, then has the
 * escape checked, stepped over and left as UTF-8 in a small pending buffer, which is drained
 * before the text is looked at again. Position, string state and pending bytes outlive a call, so
 * a read may stop in the middle of a string or of a decoded character.
 */
#include "db_thrift_client/json_escape_decoder.h"

#include <thrift/protocol/TProtocolException.h>

namespace db_thrift_client {

using apache::thrift::protocol::TProtocolException;
using apache::thrift::transport::TMemoryBuffer;

namespace {

[[noreturn]] void Refuse(const char* reason) { throw TProtocolException(TProtocolException::INVALID_DATA, reason); }

bool IsHighSurrogate(uint16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(uint16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Borrowing does not advance the buffer; the view points into its storage and goes stale once that
// is rewritten or freed.
std::string_view UnreadBytes(TMemoryBuffer& message) {
  uint32_t size = 0;  // asks for nothing, so the buffer gives all it holds
  const uint8_t* bytes = message.borrow(nullptr, &size);
  return {reinterpret_cast<const char*>(bytes), size};
}

}  // namespace

// The base takes the configuration before the pointer is moved, and message_ is declared ahead of
// text_, so the view comes from the buffer already held here.
JsonEscapeDecoder::JsonEscapeDecoder(std::shared_ptr<TMemoryBuffer> message)
    : TVirtualTransport(message->getConfiguration()), message_(std::move(message)), text_(UnreadBytes(*message_)) {
  // Lists whose announced elements cannot fit in the message are refused by the protocol, as over the buffer.
  updateKnownMessageSize(static_cast<long>(text_.size()));
}

uint32_t JsonEscapeDecoder::read(uint8_t* buf, uint32_t len) {
  const size_t start = at_;
  uint32_t given = 0;
  while (given < len) {
    if (pending_at_ < pending_size_) {
      buf[given++] = pending_[pending_at_++];
      continue;
    }
    if (at_ == text_.size()) break;
    const char c = text_[at_];
    // A backslash outside a string is copied as it stands, leaving the refusal to the JSON reader.
    if (in_string_ && c == '\\') {
      decodeEscape();
      continue;
    }
    // Only a bare quotation mark gets here, since escaped ones are stepped over whole; each one
    // therefore opens or closes a string.
    if (c == '"') in_string_ = !in_string_;
    buf[given++] = static_cast<uint8_t>(c);
    ++at_;
  }
  countConsumedMessageBytes(static_cast<long>(at_ - start));
  return given;
}

void JsonEscapeDecoder::decodeEscape() {
  if (at_ + 1 >= text_.size()) Refuse("JSON text ends inside an escape");
  const char escaped = text_[at_ + 1];
  switch (escaped) {
    case '"':
    case '\\':
    case '/': at_ += 2; return setPending(static_cast<uint8_t>(escaped));
    case 'b': at_ += 2; return setPending('\b');
    case 'f': at_ += 2; return setPending('\f');
    case 'n': at_ += 2; return setPending('\n');
    case 'r': at_ += 2; return setPending('\r');
    case 't': at_ += 2; return setPending('\t');
    case 'u': break;
    default: Refuse("JSON string holds an escape that JSON does not define");
  }
  // Four digits found here also put at_ + 6 within the text, so the substr below cannot run out of
  // range.
  const uint16_t unit = codeUnitAt(at_ + 2);
  if (IsLowSurrogate(unit)) Refuse("JSON string holds a UTF-16 low surrogate without its high surrogate");
  if (!IsHighSurrogate(unit)) {
    at_ += 6;
    return setPending(unit);
  }
  // A character beyond the first plane is the escapes of its two surrogates, one after the other.
  if (text_.substr(at_ + 6, 2) != "\\u") Refuse("JSON string holds a UTF-16 high surrogate without its low surrogate");
  const uint16_t low = codeUnitAt(at_ + 8);
  if (!IsLowSurrogate(low)) Refuse("JSON string holds a UTF-16 high surrogate without its low surrogate");
  at_ += 12;
  setPending(0x10000 + ((uint32_t{unit} - 0xD800) << 10) + (low - 0xDC00));
}

uint16_t JsonEscapeDecoder::codeUnitAt(size_t at) const {
  if (at + 4 > text_.size()) Refuse("JSON text ends inside an escape");
  uint16_t unit = 0;
  for (size_t i = at; i < at + 4; ++i) {
    const int digit = HexDigit(text_[i]);
    if (digit < 0) Refuse("JSON string holds a \\u escape without four hexadecimal digits");
    unit = static_cast<uint16_t>(unit << 4 | digit);
  }
  return unit;
}

// Overwrites the pending bytes, so it may run only once they are drained, as the order in read
// ensures.
void JsonEscapeDecoder::setPending(uint32_t code_point) {
  pending_at_ = 0;
  if (code_point == '"' || code_point == '\\') {
    pending_[0] = '\\';
    pending_[1] = static_cast<uint8_t>(code_point);
    pending_size_ = 2;
  } else if (code_point < 0x80) {
    pending_[0] = static_cast<uint8_t>(code_point);
    pending_size_ = 1;
  } else if (code_point < 0x800) {
    // U+00E9 gives 0xC3 from its upper bits and 0xA9 from its lower six.
    pending_[0] = static_cast<uint8_t>(0xC0 | code_point >> 6);
    pending_[1] = static_cast<uint8_t>(0x80 | (code_point & 0x3F));
    pending_size_ = 2;
  } else if (code_point < 0x10000) {
    pending_[0] = static_cast<uint8_t>(0xE0 | code_point >> 12);
    pending_[1] = static_cast<uint8_t>(0x80 | (code_point >> 6 & 0x3F));
    pending_[2] = static_cast<uint8_t>(0x80 | (code_point & 0x3F));
    pending_size_ = 3;
  } else {
    pending_[0] = static_cast<uint8_t>(0xF0 | code_point >> 18);
    pending_[1] = static_cast<uint8_t>(0x80 | (code_point >> 12 & 0x3F));
    pending_[2] = static_cast<uint8_t>(0x80 | (code_point >> 6 & 0x3F));
    pending_[3] = static_cast<uint8_t>(0x80 | (code_point & 0x3F));
    pending_size_ = 4;
  }
}

}  // namespace db_thrift_client
