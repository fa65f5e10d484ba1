/*
 * Streams a Thrift value from a reading protocol to a writing one, each piece written as soon as
 * it is read, so no record is built in memory. CopyField picks the copier by wire type and comes
 * back to itself through CopyUntilEndOfStruct and CopyElements for nested values. Both protocols
 * must stand at the same place in the message, since each begin and end read from one is matched
 * on the other. An exception midway leaves the output partly written, so the caller has to discard
 * it.
 */
#include "models/thrift_copy.h"

#include <cstdint>
#include <stdexcept>
#include <string>

#include <thrift/protocol/TProtocolException.h>

#include "db_thrift_client/wire_buffers.h"

namespace models {

using apache::thrift::protocol::TProtocol;
using apache::thrift::protocol::TProtocolException;
using apache::thrift::protocol::TType;

namespace {

// Called on entering a record or container, before its header is read. From depth 0, 64 nested
// levels pass (63 gives 64) and the 65th throws.
int Deeper(int depth) {
  if (depth + 1 > kMaxThriftCopyDepth) {
    throw TProtocolException(TProtocolException::DEPTH_LIMIT, "thrift message nested too deeply");
  }
  return depth + 1;
}

template <class T, class Read, class Write>
void CopyScalar(TProtocol& in, TProtocol& out, Read read, Write write) {
  T value{};
  (in.*read)(value);
  (out.*write)(value);
}

void CopyElements(uint32_t count, TType type, TProtocol& in, TProtocol& out, int depth) {
  for (uint32_t i = 0; i < count; ++i) CopyField(type, in, out, depth);
}

}  // namespace

void CopyFieldAfterHeader(const std::string& name, TType type, int16_t id, TProtocol& in, TProtocol& out, int depth) {
  out.writeFieldBegin(name.c_str(), type, id);
  CopyField(type, in, out, depth);
  in.readFieldEnd();
  out.writeFieldEnd();
}

// The caller has already passed the record's begin on both protocols. Fields it has copied or
// replaced before this call are not seen again.
void CopyUntilEndOfStruct(TProtocol& in, TProtocol& out, int depth) {
  std::string name;
  TType type;
  int16_t id;
  for (;;) {
    in.readFieldBegin(name, type, id);
    // A stop marker has no value and no field end, so the loop leaves before either is read.
    if (type == apache::thrift::protocol::T_STOP) break;
    CopyFieldAfterHeader(name, type, id, in, out, depth);
  }
  out.writeFieldStop();
  in.readStructEnd();
  out.writeStructEnd();
}

void CopyField(TType type, TProtocol& in, TProtocol& out, int depth) {
  using namespace apache::thrift::protocol;
  switch (type) {
    case T_BOOL: {
      // Kept apart from CopyScalar because readBool is overloaded in TProtocol, so its address
      // alone would not settle the template argument.
      bool value = false;
      in.readBool(value);
      out.writeBool(value);
      return;
    }
    case T_BYTE: return CopyScalar<int8_t>(in, out, &TProtocol::readByte, &TProtocol::writeByte);
    case T_DOUBLE: return CopyScalar<double>(in, out, &TProtocol::readDouble, &TProtocol::writeDouble);
    case T_I16: return CopyScalar<int16_t>(in, out, &TProtocol::readI16, &TProtocol::writeI16);
    case T_I32: return CopyScalar<int32_t>(in, out, &TProtocol::readI32, &TProtocol::writeI32);
    case T_I64: return CopyScalar<int64_t>(in, out, &TProtocol::readI64, &TProtocol::writeI64);
    // Binary fields travel with this wire type too and pass as the same bytes (or the same JSON text).
    case T_STRING: return db_thrift_client::CopyStringValue(in, out);
    case T_STRUCT: {
      const int inner = Deeper(depth);
      std::string name;
      in.readStructBegin(name);
      out.writeStructBegin(name.c_str());
      CopyUntilEndOfStruct(in, out, inner);
      return;
    }
    case T_MAP: {
      const int inner = Deeper(depth);
      TType key_type, value_type;
      uint32_t count = 0;
      in.readMapBegin(key_type, value_type, count);
      out.writeMapBegin(key_type, value_type, count);
      // Keys and values alternate on the wire, so each pair is copied in that order. With a count
      // of 0 neither type reaches CopyField.
      for (uint32_t i = 0; i < count; ++i) {
        CopyField(key_type, in, out, inner);
        CopyField(value_type, in, out, inner);
      }
      in.readMapEnd();
      out.writeMapEnd();
      return;
    }
    case T_SET: {
      const int inner = Deeper(depth);
      TType element_type;
      uint32_t count = 0;
      in.readSetBegin(element_type, count);
      out.writeSetBegin(element_type, count);
      CopyElements(count, element_type, in, out, inner);
      in.readSetEnd();
      out.writeSetEnd();
      return;
    }
    case T_LIST: {
      const int inner = Deeper(depth);
      TType element_type;
      uint32_t count = 0;
      in.readListBegin(element_type, count);
      out.writeListBegin(element_type, count);
      CopyElements(count, element_type, in, out, inner);
      in.readListEnd();
      out.writeListEnd();
      return;
    }
    default: throw std::runtime_error("Unknown thrift field type");
  }
}

}  // namespace models
