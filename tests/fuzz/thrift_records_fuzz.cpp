// The generated readers of the widest records and the render maps, from the binary protocol, the JSON
// protocol or a JSON document (first byte picks record and form). Whatever reads must write, and what it
// writes must read back and, once written again, give the same bytes at every further round trip.
#include <array>
#include <functional>
#include <string>
#include <string_view>

#include "db_thrift_client/thrift_call.h"
#include "db_thrift_client/wire_buffers.h"
#include "fuzz_support.h"
#include "velmar_types.h"

namespace {

using db_thrift_client::MessageReader;
using db_thrift_client::MessageWriter;
using db_thrift_client::Protocol;

template <class T>
std::string Write(const T& record, Protocol protocol) {
  MessageWriter writer(protocol);
  record.Write(writer.Proto());
  writer.Proto().getTransport()->flush();
  return writer.Take();
}

template <class T>
T Read(std::string_view bytes, Protocol protocol) {
  T record;
  record.SetReadDefaults();
  MessageReader reader(protocol, bytes);
  record.Read(reader.Proto());
  return record;
}

// Reads `bytes` in form `form` (0 binary, 1 JSON protocol, 2 JSON document); checks the round trip.
template <class T>
void Check(int form, std::string_view bytes) {
  T record;
  try {
    if (form == 2) {
      record.FromJson(velmar::wire::JsonIn::parse(bytes));
    } else {
      record = Read<T>(bytes, form == 0 ? Protocol::kBinary : Protocol::kJson);
    }
  } catch (const std::exception&) {
    return;  // refused with an error
  }
  for (Protocol protocol : {Protocol::kBinary, Protocol::kJson}) {
    std::string written, again;
    try {
      written = Write(record, protocol);
    } catch (const std::exception&) {
      fuzz::Expect(false, "a record that was read does not write");
    }
    // An absent nested record is written as an empty one and reads back present with its fields' defaults,
    // which are then written out: the same value in other bytes. So the bytes must hold from the second writing.
    try {
      again = Write(Read<T>(written, protocol), protocol);
      fuzz::Expect(Write(Read<T>(again, protocol), protocol) == again, "a written record reads back different");
    } catch (const std::exception&) {
      fuzz::Expect(false, "a record that was written does not read back");
    }
  }
  record.String();
  try {
    record.ToJson().dump();
  } catch (const std::exception&) {
    // text that is not UTF-8 has no JSON form: refused with an error
  }
}

using Checker = void (*)(int, std::string_view);
constexpr std::array<Checker, 5> kRecords = {Check<velmar::TQueryResult>, Check<velmar::TCopyParams>,
                                             Check<velmar::TDashboard>, Check<velmar::TRenderStepResult>,
                                             Check<velmar::TRawPixelData>};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  kRecords[data[0] % kRecords.size()]((data[0] / kRecords.size()) % 3, fuzz::Bytes(data + 1, size - 1));
  return 0;
}
