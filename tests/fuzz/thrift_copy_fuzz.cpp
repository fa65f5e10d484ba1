// The generic field copier on its own: one value of any wire type (first byte) read in one protocol and
// written in another (second byte: binary or JSON on each side). A copy of the copy, in the protocol it was
// written in, must give the same bytes again.
#include <string>

#include "db_thrift_client/thrift_call.h"
#include "db_thrift_client/wire_buffers.h"
#include "fuzz_support.h"
#include "models/thrift_copy.h"

namespace {

using db_thrift_client::MessageReader;
using db_thrift_client::MessageWriter;
using db_thrift_client::Protocol;

std::string Copy(apache::thrift::protocol::TType type, Protocol from, Protocol to, std::string_view bytes) {
  MessageReader reader(from, bytes);
  MessageWriter writer(to);
  models::CopyField(type, reader.Proto(), writer.Proto());
  writer.Proto().getTransport()->flush();
  return writer.Take();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const auto type = static_cast<apache::thrift::protocol::TType>(data[0] % 17);
  const Protocol from = data[1] & 1 ? Protocol::kJson : Protocol::kBinary;
  const Protocol to = data[1] & 2 ? Protocol::kJson : Protocol::kBinary;
  std::string copy;
  try {
    copy = Copy(type, from, to, fuzz::Bytes(data + 2, size - 2));
  } catch (const std::exception&) {
    return 0;  // unreadable input is refused
  }
  std::string again;
  try {
    // A JSON number ends at the byte after it, which a message always has (a separator or a closing bracket)
    // but a value copied on its own does not: one is added, and not copied.
    again = Copy(type, to, to, to == Protocol::kJson ? copy + "]" : copy);
  } catch (const std::exception&) {
    fuzz::Expect(false, "a copied value does not read back");
  }
  fuzz::Expect(again == copy, "copying a copy changes it");
  return 0;
}
