#include "models/thrift_binary_splice.h"

#include <limits>

#include <thrift/protocol/TBinaryProtocol.h>

#include "db_thrift_client/wire_buffers.h"
#include "models/thrift_copy.h"

namespace models {

namespace {

using namespace apache::thrift::protocol;

// The least bytes a value of wire type `type` takes; 0 for a type whose values the copier refuses (void,
// stop) or that the reader does not know even in an empty container.
uint64_t LeastSize(int8_t type) {
  switch (type) {
    case T_BOOL:
    case T_BYTE: return 1;
    case T_I16: return 2;
    case T_I32:
    case T_STRING: return 4;  // a string's length
    case T_DOUBLE:
    case T_I64: return 8;
    case T_STRUCT: return 1;  // its stop byte
    case T_SET:
    case T_LIST: return 5;  // element type and count
    case T_MAP: return 6;   // key and value types and count
    default: return 0;
  }
}

// Reads the binary encoding forward without decoding it into anything. Each step is false where the walker
// gives up: wherever the value-by-value copy might fail or write other bytes than it read.
class BinaryWalker {
 public:
  explicit BinaryWalker(std::string_view bytes) : bytes_(bytes) {}

  size_t Position() const { return position_; }
  uint64_t Remaining() const { return bytes_.size() - position_; }

  bool Skip(uint64_t size) {
    if (size > Remaining()) return false;
    position_ += size;
    return true;
  }
  bool Byte(int8_t& value) {
    if (Remaining() < 1) return false;
    value = static_cast<int8_t>(bytes_[position_++]);
    return true;
  }
  bool I16(int16_t& value) {
    uint32_t bits = 0;
    if (!BigEndian(2, bits)) return false;
    value = static_cast<int16_t>(bits);
    return true;
  }
  bool I32(int32_t& value) {
    uint32_t bits = 0;
    if (!BigEndian(4, bits)) return false;
    value = static_cast<int32_t>(bits);
    return true;
  }
  // A string's length and bytes.
  bool String() {
    int32_t size = 0;
    return I32(size) && size >= 0 && Skip(static_cast<uint32_t>(size));
  }
  bool Equal(std::string_view expected) {
    if (bytes_.substr(position_, expected.size()) != expected) return false;
    position_ += expected.size();
    return true;
  }

  // The fields of a record, up to and including its stop byte. `depth` counts the records and containers
  // around them, as the copier counts them.
  bool Fields(int depth) {
    for (;;) {
      int8_t type = T_STOP;
      if (!Byte(type)) return false;
      if (type == T_STOP) return true;
      if (!Skip(2) || !Value(type, depth)) return false;  // the field's id goes as it came
    }
  }

 private:
  bool BigEndian(int size, uint32_t& value) {
    if (Remaining() < static_cast<uint64_t>(size)) return false;
    value = 0;
    for (int i = 0; i < size; ++i) value = value << 8 | static_cast<uint8_t>(bytes_[position_++]);
    return true;
  }

  bool Value(int8_t type, int depth) {
    switch (type) {
      case T_BOOL: {
        int8_t value = 0;
        return Byte(value) && (value == 0 || value == 1);  // the copy writes any other byte back as 1
      }
      case T_BYTE:
      case T_I16:
      case T_I32:
      case T_DOUBLE:
      case T_I64: return Skip(LeastSize(type));
      case T_STRING: return String();
      case T_STRUCT: return Deeper(depth) && Fields(depth + 1);
      case T_MAP: {
        int8_t key_type = T_STOP, value_type = T_STOP;
        int32_t count = 0;
        if (!Deeper(depth) || !Byte(key_type) || !Byte(value_type)) return false;
        const uint64_t key_size = LeastSize(key_type), value_size = LeastSize(value_type);
        if (key_size == 0 || value_size == 0 || !Count(key_size + value_size, count)) return false;
        for (int32_t i = 0; i < count; ++i)
          if (!Value(key_type, depth + 1) || !Value(value_type, depth + 1)) return false;
        return true;
      }
      case T_SET:
      case T_LIST: {
        int8_t element_type = T_STOP;
        int32_t count = 0;
        if (!Deeper(depth) || !Byte(element_type)) return false;
        const uint64_t element_size = LeastSize(element_type);
        if (element_size == 0 || !Count(element_size, count)) return false;
        for (int32_t i = 0; i < count; ++i)
          if (!Value(element_type, depth + 1)) return false;
        return true;
      }
      default: return false;
    }
  }

  // A record or container inside `depth` others: given up short of the copier's limit.
  static bool Deeper(int depth) { return depth + 1 < kMaxThriftCopyDepth; }

  // A container's count: one the reader takes (not negative, within its limit), of elements of at least
  // `element_size` bytes each that the bytes left can hold.
  bool Count(uint64_t element_size, int32_t& count) {
    return I32(count) && count >= 0 && count <= db_thrift_client::kMaxBinaryContainerCount &&
           static_cast<uint64_t>(count) * element_size <= Remaining();
  }

  std::string_view bytes_;
  size_t position_ = 0;
};

// Reads the message header and field 1's header as the rewrite writes them: the strict form of `head`, then
// field 1 as a string.
bool HeadAsWritten(BinaryWalker& in, const BinaryCallHead& head) {
  int32_t version = 0, name_size = 0, seq_id = 0;
  int8_t field_type = T_STOP;
  int16_t field_id = 0;
  return in.I32(version) && version == (TBinaryProtocol::VERSION_1 | static_cast<int32_t>(head.type)) &&
         in.I32(name_size) && name_size >= 0 && static_cast<uint32_t>(name_size) == head.method.size() &&
         in.Equal(head.method) && in.I32(seq_id) && seq_id == head.seq_id && in.Byte(field_type) &&
         field_type == T_STRING && in.I16(field_id) && field_id == 1;
}

void AppendI32(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(value >> shift);
}

}  // namespace

std::optional<std::string> SpliceBinarySessionID(std::string_view received, const BinaryCallHead& head,
                                                 std::string_view session_id, uint64_t max_message_bytes) {
  if (received.size() > db_thrift_client::ReadableMessageBytes(max_message_bytes) ||
      session_id.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    return std::nullopt;
  BinaryWalker in(received);
  if (!HeadAsWritten(in, head)) return std::nullopt;
  const size_t length_at = in.Position();
  if (!in.String()) return std::nullopt;
  const size_t rest_at = in.Position();
  if (!in.Fields(0)) return std::nullopt;
  const std::string_view rest = received.substr(rest_at, in.Position() - rest_at);  // up to its stop byte

  std::string spliced;
  spliced.reserve(length_at + 4 + session_id.size() + rest.size());
  spliced.append(received.substr(0, length_at));
  AppendI32(spliced, static_cast<uint32_t>(session_id.size()));
  spliced.append(session_id);
  spliced.append(rest);
  return spliced;
}

}  // namespace models
