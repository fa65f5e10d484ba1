#pragma once
// Helpers of the service-record tests: encode and decode in either protocol, hex notation of bytes.
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "db_thrift_client/thrift_call.h"
#include "db_thrift_client/wire.h"
#include "db_thrift_client/wire_buffers.h"

namespace thrift_test {

using db_thrift_client::Protocol;

template <class T>
std::string Encode(const T& record, Protocol protocol = Protocol::kBinary) {
  db_thrift_client::MessageWriter writer(protocol);
  record.Write(writer.Proto());
  return writer.Take();
}

// Reads a record as a reader of the wire makes one: with its declared defaults first.
template <class T>
T Decode(std::string_view bytes, Protocol protocol = Protocol::kBinary) {
  T record;
  record.SetReadDefaults();
  db_thrift_client::MessageReader reader(protocol, bytes);
  record.Read(reader.Proto());
  return record;
}

// "0b 0001" -> bytes; blanks are ignored.
inline std::string Hex(std::string_view text) {
  std::string out;
  int high = -1;
  for (char c : text) {
    if (c == ' ') continue;
    int v = (c >= '0' && c <= '9') ? c - '0' : (c | 0x20) - 'a' + 10;
    if (high < 0) {
      high = v;
    } else {
      out += char(high << 4 | v);
      high = -1;
    }
  }
  return out;
}

inline std::string ToHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// One row of a byte table: a record written in both protocols, as hex and as Thrift JSON protocol text.
struct WriteCase {
  const char* what;
  std::function<std::string(Protocol)> encode;
  const char* binary;
  const char* json;
};

// The encoder of a row: `record` written in the protocol asked for.
template <class T>
std::function<std::string(Protocol)> Writing(T record) {
  return [record = std::move(record)](Protocol p) { return Encode(record, p); };
}

template <size_t N>
void ExpectBytes(const WriteCase (&cases)[N]) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ToHex(c.encode(Protocol::kBinary)), ToHex(Hex(c.binary)));
    EXPECT_EQ(c.encode(Protocol::kJson), c.json);
  }
}

// Writes `record` and gives back the failure text ("no failure" if none) and whatever reached the protocol
// before it.
template <class T>
std::pair<std::string, std::string> FailedWrite(const T& record, Protocol protocol = Protocol::kBinary) {
  db_thrift_client::MessageWriter writer(protocol);
  std::string error = "no failure";
  try {
    record.Write(writer.Proto());
  } catch (const apache::thrift::TException& e) {
    error = e.what();
  }
  return {error, writer.Take()};
}

// A parse of an enumeration name that must fail, with the text it must fail with.
using EnumNameFailure = std::pair<std::function<void()>, const char*>;

template <size_t N>
void ExpectEnumNameErrors(const EnumNameFailure (&failures)[N]) {
  for (const auto& [call, text] : failures) {
    try {
      call();
      ADD_FAILURE() << "no failure: " << text;
    } catch (const velmar::wire::EnumNameError& e) {
      EXPECT_STREQ(e.what(), text);
    }
  }
}

}  // namespace thrift_test
