// Reads a service record from standard input and writes it to standard output, so that a test can hold our
// codec against another implementation of the protocols.
//   thrift_codec_tool decode <record> <binary|json>     wire bytes -> JSON form
//   thrift_codec_tool encode <record> <binary|json>     JSON form  -> wire bytes
//   thrift_codec_tool roundtrip <record> <binary|json>  wire bytes -> wire bytes
// Failures go to standard error with status 1.
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <string>

#include "db_thrift_client/thrift_call.h"
#include "db_thrift_client/wire_buffers.h"
#include "velmar_catalog.h"

namespace {

using db_thrift_client::MessageReader;
using db_thrift_client::MessageWriter;
using db_thrift_client::Protocol;

struct Codec {
  std::function<std::string(const std::string&, Protocol)> decode, encode, roundtrip;
};

template <class T>
Codec CodecOf() {
  auto read = [](const std::string& bytes, Protocol protocol) {
    T record;
    record.SetReadDefaults();
    MessageReader reader(protocol, bytes);
    record.Read(reader.Proto());
    return record;
  };
  auto write = [](const T& record, Protocol protocol) {
    MessageWriter writer(protocol);
    record.Write(writer.Proto());
    return writer.Take();
  };
  return Codec{
      [=](const std::string& in, Protocol p) { return read(in, p).ToJson().dump(); },
      [=](const std::string& in, Protocol p) {
        T record;
        record.FromJson(velmar::wire::JsonIn::parse(in));
        return write(record, p);
      },
      [=](const std::string& in, Protocol p) { return write(read(in, p), p); },
  };
}

// Every record of the service, by name.
const std::map<std::string, Codec>& Codecs() {
#define SORVANE_CODEC(name, type) {name, CodecOf<type>()},
  static const std::map<std::string, Codec> codecs{VELMAR_RECORDS(SORVANE_CODEC)};
#undef SORVANE_CODEC
  return codecs;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: " << argv[0] << " decode|encode|roundtrip <record> binary|json\n";
    return 2;
  }
  const std::string mode = argv[1], name = argv[2], protocol_name = argv[3];
  auto it = Codecs().find(name);
  if (it == Codecs().end() || (protocol_name != "binary" && protocol_name != "json")) {
    std::cerr << "unknown record or protocol\n";
    return 2;
  }
  const Protocol protocol = protocol_name == "binary" ? Protocol::kBinary : Protocol::kJson;
  std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  try {
    const Codec& codec = it->second;
    const auto& step = mode == "decode" ? codec.decode : mode == "encode" ? codec.encode : codec.roundtrip;
    std::cout << step(input, protocol);
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  return 0;
}
