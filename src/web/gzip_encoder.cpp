/*
 * Wraps one zlib deflate stream whose state lives across Encode calls, so the returned pieces
 * joined in order form a single gzip stream that ends with the Finish call.
 */
#include "web/gzip_encoder.h"

#include <zlib.h>

#include <stdexcept>

namespace web {

struct GzipEncoder::State {
  z_stream stream{};
};

GzipEncoder::GzipEncoder() : state_(std::make_unique<State>()) {
  // 15 window bits + 16: a gzip header and trailer instead of zlib's.
  if (deflateInit2(&state_->stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("gzip: cannot initialise the compressor");
}

GzipEncoder::~GzipEncoder() { deflateEnd(&state_->stream); }

std::string GzipEncoder::Encode(std::string_view input, Mode mode) {
  // Z_NO_FLUSH lets zlib hold input back, so a Buffer call may return nothing yet.
  int flush = mode == Mode::Finish ? Z_FINISH : mode == Mode::Flush ? Z_SYNC_FLUSH : Z_NO_FLUSH;
  z_stream& stream = state_->stream;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  stream.avail_in = static_cast<uInt>(input.size());
  std::string out;
  char chunk[16384];
  do {
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = sizeof chunk;
    int result = deflate(&stream, flush);
    if (result == Z_STREAM_ERROR) throw std::runtime_error("gzip: compression failed");
    // A completely filled chunk may mean that more output is pending, so the loop runs until
    // deflate leaves room to spare and has taken all input.
    out.append(chunk, sizeof chunk - stream.avail_out);
  } while (stream.avail_out == 0 || stream.avail_in > 0);
  return out;
}

std::string GzipCompress(std::string_view input) {
  GzipEncoder encoder;
  return encoder.Encode(input, GzipEncoder::Mode::Finish);
}

}  // namespace web
