// Reads a service record from standard input and writes it to standard output, so that a test can hold our
// codec against another implementation of the protocols.
//   thrift_codec_tool decode <record> <binary|json>     wire bytes -> JSON form
//   thrift_codec_tool encode <record> <binary|json>     JSON form  -> wire bytes
//   thrift_codec_tool roundtrip <record> <binary|json>  wire bytes -> wire bytes
//   thrift_codec_tool serve                             many steps, one JSON line each way (see Serve)
// Failures go to standard error with status 1.
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <stdexcept>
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

// An unknown record, protocol or mode.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One step on `input`; throws UsageError for an unknown record, protocol or mode.
std::string Run(const std::string& mode, const std::string& name, const std::string& protocol_name,
                const std::string& input) {
  auto it = Codecs().find(name);
  if (it == Codecs().end() || (protocol_name != "binary" && protocol_name != "json") ||
      (mode != "decode" && mode != "encode" && mode != "roundtrip")) {
    throw UsageError("unknown record, protocol or mode");
  }
  const Protocol protocol = protocol_name == "binary" ? Protocol::kBinary : Protocol::kJson;
  const Codec& codec = it->second;
  const auto& step = mode == "decode" ? codec.decode : mode == "encode" ? codec.encode : codec.roundtrip;
  return step(input, protocol);
}

// Requests as JSON lines on standard input ({"mode", "record", "protocol", "input" in Base64}), one answer line
// each ({"output" in Base64} or {"error"}): one process for many steps, which the tests need under sanitizers.
int Serve() {
  using velmar::wire::Base64Decode;
  using velmar::wire::Base64Encode;
  for (std::string line; std::getline(std::cin, line);) {
    nlohmann::json answer;
    try {
      const auto request = nlohmann::json::parse(line);
      auto input = Base64Decode(request.at("input").get<std::string>());
      if (!input) throw UsageError("input is not Base64");
      answer["output"] = Base64Encode(Run(request.at("mode"), request.at("record"), request.at("protocol"), *input));
    } catch (const std::exception& e) {
      answer["error"] = e.what();
    }
    std::cout << answer.dump() << std::endl;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "serve") return Serve();
  if (argc != 4) {
    std::cerr << "usage: " << argv[0] << " decode|encode|roundtrip <record> binary|json | serve\n";
    return 2;
  }
  std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  try {
    std::cout << Run(argv[1], argv[2], argv[3], input);
  } catch (const UsageError& e) {
    std::cerr << e.what() << "\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  return 0;
}
