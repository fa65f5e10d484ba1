// Whole HTTP/1.1 requests through the server's reader: Beast's parser over a connection that delivers the
// input in pieces, the head copied into our Request, then the body read as a handler reads it. Nothing may
// throw or crash; a head that is taken keeps the reader's promises (bounded fields, one sound Host, a body
// whose end is known), and the body never holds more bytes than arrived.
#include <algorithm>
#include <cstring>
#include <string>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>

#include "fuzz_support.h"
#include "web/host_field.h"
#include "web/http1_request_reader.h"
#include "web/request_target.h"

namespace {

namespace http = boost::beast::http;
using ErrorCode = boost::system::error_code;

constexpr uint32_t kHeaderLimit = 1 << 20;  // the server's default head bound

// A connection whose reads return at most `piece` bytes of `bytes`, then the end of the stream.
class PiecewiseStream {
 public:
  PiecewiseStream(std::string_view bytes, size_t piece) : bytes_(bytes), piece_(piece) {}

  template <class MutableBuffers>
  size_t read_some(const MutableBuffers& buffers, ErrorCode& error) {
    if (bytes_.empty()) {
      error = boost::asio::error::eof;
      return 0;
    }
    error = {};
    size_t size = std::min({piece_, bytes_.size(), boost::asio::buffer_size(buffers)});
    size_t copied = boost::asio::buffer_copy(buffers, boost::asio::buffer(bytes_.data(), size));
    bytes_.remove_prefix(copied);
    return copied;
  }
  template <class MutableBuffers>
  size_t read_some(const MutableBuffers& buffers) {
    ErrorCode error;
    size_t got = read_some(buffers, error);
    if (error) throw boost::system::system_error(error);
    return got;
  }

 private:
  std::string_view bytes_;
  size_t piece_;
};

void CheckTakenHead(web::Http1RequestReader& reader) {
  web::Request& request = reader.Head();
  fuzz::Expect(!request.method.empty(), "a taken head has no method");
  for (const auto& [name, value] : request.headers.Fields())
    fuzz::Expect(name.size() + value.size() <= web::Http1RequestReader::kMaxFieldBytes, "an oversized field is taken");
  auto hosts = request.headers.Values("Host");
  fuzz::Expect(hosts.size() <= 1, "two Host fields are taken");
  fuzz::Expect(!hosts.empty() || request.version == 10, "an HTTP/1.1 head without Host is taken");
  fuzz::Expect(hosts.empty() || web::IsHostAndPort(hosts.front()), "a Host that is not host[:port] is taken");
  fuzz::Expect(!request.headers.Has("Transfer-Encoding") || reader.chunked(),
               "a Transfer-Encoding that does not end in chunked is taken");
  web::SplitRequestTarget(request.target, request.path, request.raw_query);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks how the bytes arrive: in pieces of 1 to 255 bytes, or (0) as they come.
  const size_t piece = data[0] == 0 ? size : data[0];
  const std::string_view input = fuzz::Bytes(data + 1, size - 1);
  PiecewiseStream stream(input, piece);
  boost::beast::flat_buffer buffer;
  web::Http1RequestReader reader(kHeaderLimit);
  reader.body_limit(uint64_t{1} << 20);
  ErrorCode error;
  http::read_header(stream, buffer, reader, error);
  if (error) {
    const int status = reader.RefusalStatus(error);
    fuzz::Expect(status == 0 || status == 400 || status == 431, "a refused head gets an unexpected status");
    return 0;
  }
  CheckTakenHead(reader);
  std::string body;
  char chunk[4096];
  while (!reader.is_done()) {
    reader.SetBodyBuffer(chunk, sizeof chunk);
    http::read_some(stream, buffer, reader, error);
    body.append(chunk, sizeof chunk - reader.BodyRoom());
    if (error && error != http::error::need_buffer) break;
  }
  fuzz::Expect(body.size() <= input.size(), "the body holds more bytes than arrived");
  return 0;
}
