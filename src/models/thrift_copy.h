#pragma once
// Copies Thrift values from one protocol to another value by value, with their own wire types, without
// knowing the record they belong to: a call of any operation can be rewritten this way.
#include <cstdint>
#include <string>

#include <thrift/protocol/TProtocol.h>

namespace models {

// Records and containers nested deeper than this are refused, so hostile input cannot exhaust the stack.
inline constexpr int kMaxThriftCopyDepth = 64;

// Copies the remaining fields of the current record, its stop marker and its end. `depth` counts the
// records and containers already entered.
void CopyUntilEndOfStruct(apache::thrift::protocol::TProtocol& in, apache::thrift::protocol::TProtocol& out,
                          int depth = 0);

// Copies one field of the current record whose header has been read: its header, its value and its end.
void CopyFieldAfterHeader(const std::string& name, apache::thrift::protocol::TType type, int16_t id,
                          apache::thrift::protocol::TProtocol& in, apache::thrift::protocol::TProtocol& out,
                          int depth = 0);

// Copies one value of wire type `type`. Throws std::runtime_error("Unknown thrift field type") for a type
// that carries no value, and the protocols' own exceptions for unreadable input.
void CopyField(apache::thrift::protocol::TType type, apache::thrift::protocol::TProtocol& in,
               apache::thrift::protocol::TProtocol& out, int depth = 0);

}  // namespace models
