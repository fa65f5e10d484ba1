#pragma once
// The text of a JSON protocol message as the runtime's JSON reader is given it: every escape inside a string is
// decoded here. The runtime's own decoding refuses escapes that JSON allows ("\/", upper-case hexadecimal) and
// reads the escape of a NUL character as nothing; it reads raw characters exactly, so it is handed each decoded
// character as such, with a quotation mark and a backslash as their two-character escapes, the only ones it
// still sees. Whatever lies outside strings passes unchanged.
#include <cstdint>
#include <memory>
#include <string_view>

#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TVirtualTransport.h>

namespace db_thrift_client {

class JsonEscapeDecoder : public apache::thrift::transport::TVirtualTransport<JsonEscapeDecoder> {
 public:
  // Reads the unread bytes of `message`, which must outlive the decoder and is not read through any more; its
  // bound on the message's size applies here too.
  explicit JsonEscapeDecoder(std::shared_ptr<apache::thrift::transport::TMemoryBuffer> message);

  bool isOpen() const override { return true; }
  // Throws TProtocolException (INVALID_DATA) for an escape that JSON does not define, a "\u" escape without
  // four hexadecimal digits, and a UTF-16 surrogate without its other half (as the runtime refuses them).
  uint32_t read(uint8_t* buf, uint32_t len);
  // The bytes of the message read so far; an escape counts whole once any of its character is read.
  size_t Consumed() const { return at_; }

 private:
  // Decodes the escape at the read position into `pending_` and steps over it.
  void decodeEscape();
  // The code unit of the four hexadecimal digits at `at`.
  uint16_t codeUnitAt(size_t at) const;
  void setPending(uint32_t code_point);

  std::shared_ptr<apache::thrift::transport::TMemoryBuffer> message_;
  std::string_view text_;
  size_t at_ = 0;
  bool in_string_ = false;
  // A decoded character not yet handed out: up to four UTF-8 bytes.
  uint8_t pending_[4] = {};
  uint32_t pending_size_ = 0;
  uint32_t pending_at_ = 0;
};

}  // namespace db_thrift_client
