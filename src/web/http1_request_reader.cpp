#include "web/http1_request_reader.h"

#include <algorithm>
#include <cstring>
#include <new>

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>

#include "web/host_field.h"

namespace web {
namespace {

namespace http = boost::beast::http;

std::string_view TrimSpaces(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// True when the list of transfer codings ends in "chunked" and names it only there (applied once, last), so
// that the body's end is where its last chunk says.
bool EndsInOneChunked(std::string_view codings) {
  bool last_is_chunked = false;
  bool chunked_before = false;
  while (!codings.empty()) {
    size_t comma = codings.find(',');
    std::string_view coding = TrimSpaces(codings.substr(0, comma));
    codings = comma == std::string_view::npos ? std::string_view() : codings.substr(comma + 1);
    if (coding.empty()) continue;  // a list may hold empty elements
    chunked_before = chunked_before || last_is_chunked;
    last_is_chunked = boost::beast::iequals(coding, "chunked");
  }
  return last_is_chunked && !chunked_before;
}

}  // namespace

Http1RequestReader::Http1RequestReader(uint32_t max_header_bytes) { header_limit(max_header_bytes); }

int Http1RequestReader::RefusalStatus(const ErrorCode& error) const {
  if (refusal_ != 0) return refusal_;
  if (error == http::error::header_limit) return 431;
  static const auto& parse_errors = ErrorCode(http::error::bad_target).category();
  if (error.category() == parse_errors && error != http::error::end_of_stream && error != http::error::partial_message)
    return 400;
  return 0;
}

void Http1RequestReader::Refuse(int status, ErrorCode& ec) {
  refusal_ = status;
  ec = status == 431 ? http::error::header_limit : http::error::bad_value;
}

void Http1RequestReader::on_request_impl(Verb, std::string_view method_text, std::string_view target, int version,
                                         ErrorCode& ec) {
  try {
    request_.method = method_text;
    request_.target = target;
  } catch (const std::bad_alloc&) {
    return Refuse(431, ec);
  }
  version_ = version;
  request_.version = version == 10 ? 10 : 11;
}

void Http1RequestReader::on_field_impl(Field name, std::string_view name_text, std::string_view value, ErrorCode& ec) {
  if (name_text.size() + value.size() > kMaxFieldBytes) return Refuse(431, ec);
  if (is_header_done()) return;  // a chunked body's trailer: nothing reads it
  try {
    if (name == Field::host) ++host_fields_;
    if (name == Field::transfer_encoding) {
      has_transfer_encoding_ = true;
      transfer_codings_.append(",").append(value);
    }
    request_.headers.Add(name_text, value);
  } catch (const std::bad_alloc&) {
    Refuse(431, ec);
  }
}

void Http1RequestReader::on_header_impl(ErrorCode& ec) {
  if (host_fields_ > 1 || (host_fields_ == 0 && version_ >= 11)) return Refuse(400, ec);
  if (host_fields_ == 1 && !IsHostAndPort(*request_.headers.Get("Host"))) return Refuse(400, ec);
  // Beast's own reading of the codings decides how the body is read: both must find it chunked.
  if (has_transfer_encoding_ && (!chunked() || !EndsInOneChunked(transfer_codings_))) return Refuse(400, ec);
}

size_t Http1RequestReader::on_body_impl(std::string_view body, ErrorCode& ec) {
  if (body_data_ == nullptr) {
    ec = http::error::need_buffer;
    return 0;
  }
  size_t taken = std::min(body.size(), body_room_);
  // Bytes read straight into the reader's buffer are in place already: the parse only counts them.
  if (body.data() != body_data_) std::memcpy(body_data_, body.data(), taken);
  body_data_ += taken;
  body_room_ -= taken;
  if (taken < body.size()) ec = http::error::need_buffer;
  return taken;
}

}  // namespace web
