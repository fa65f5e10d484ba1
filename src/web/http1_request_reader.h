#pragma once
// Reads an HTTP/1.1 request with Beast's parser, putting the head straight into our own Request and the body
// into whatever buffer the reader of the body offers. Beast's own field container throws on a value of 64 KiB
// and more, from inside the read, where nothing of ours can catch it; this reader stores fields without that
// limit, bounds them itself, and refuses the heads that must not be served:
// - a field (name and value) over kMaxFieldBytes: 431;
// - two Host fields, none on HTTP/1.1, or one that is not host[:port]: 400;
// - a Transfer-Encoding whose codings do not end in a single "chunked": 400, since the body's end would be
//   unknown and its bytes taken for the next request.
#include <cstddef>
#include <cstdint>
#include <string>

#include <boost/beast/http/basic_parser.hpp>

#include "web/context.h"

namespace web {

class Http1RequestReader final : public boost::beast::http::basic_parser<true> {
 public:
  static constexpr size_t kMaxFieldBytes = 64 * 1024;

  explicit Http1RequestReader(uint32_t max_header_bytes);

  // After the head: its method, target, version and fields (path, query and the rest are the caller's).
  Request& Head() { return request_; }
  // The status that answers a head whose read failed with `error`: this reader's refusal, else 431 for a head
  // over the limit and 400 for one that breaks the syntax; 0 when the connection ended or timed out.
  int RefusalStatus(const boost::system::error_code& error) const;

  // Where the next body bytes go, as Beast's buffer_body takes them: a read stops with need_buffer when full.
  // Body bytes that were read into this buffer itself may be handed to put() there: they stay where they are.
  void SetBodyBuffer(char* data, size_t size) {
    body_data_ = data;
    body_room_ = size;
  }
  size_t BodyRoom() const { return body_room_; }
  // Where the next body byte goes.
  char* BodyPosition() const { return body_data_; }

 private:
  using ErrorCode = boost::system::error_code;
  using Field = boost::beast::http::field;
  using Verb = boost::beast::http::verb;

  void on_request_impl(Verb method, std::string_view method_text, std::string_view target, int version,
                       ErrorCode& ec) override;
  void on_response_impl(int, std::string_view, int, ErrorCode&) override {}
  void on_field_impl(Field name, std::string_view name_text, std::string_view value, ErrorCode& ec) override;
  void on_header_impl(ErrorCode& ec) override;
  void on_body_init_impl(const boost::optional<uint64_t>&, ErrorCode&) override {}
  size_t on_body_impl(std::string_view body, ErrorCode& ec) override;
  void on_chunk_header_impl(uint64_t, std::string_view, ErrorCode&) override {}
  size_t on_chunk_body_impl(uint64_t, std::string_view body, ErrorCode& ec) override { return on_body_impl(body, ec); }
  void on_finish_impl(ErrorCode&) override {}

  void Refuse(int status, ErrorCode& ec);

  Request request_;
  int version_ = 11;
  int refusal_ = 0;
  int host_fields_ = 0;
  bool has_transfer_encoding_ = false;
  std::string transfer_codings_;  // every Transfer-Encoding field, as one list
  char* body_data_ = nullptr;
  size_t body_room_ = 0;
};

}  // namespace web
