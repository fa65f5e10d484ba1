#pragma once
// The session identifier of a binary call put in without decoding the call: the bytes as received, with the
// identifier's length and bytes replaced. A call of the common shape (strict header, the session string as the
// argument record's first field, values the copier writes back unchanged) is spliced this way; for any other
// call, the value-by-value rewrite of thrift_copy runs instead, and gives the same bytes or its own error.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <thrift/protocol/TProtocol.h>

namespace models {

// The message header that a rewritten call begins with.
struct BinaryCallHead {
  std::string_view method;
  apache::thrift::protocol::TMessageType type;
  int32_t seq_id;
};

// `received` with the string of field 1 replaced by `session_id`, and without the bytes after the argument
// record, exactly as the value-by-value rewrite writes it. Nothing when `received` is not a call it can splice
// with that certainty: larger than `max_message_bytes`, another header than the strict form of `head`, field 1
// not first or not a string, or an argument record that the walker gives up on (an unknown type, a size or count
// the bytes cannot hold or the reader refuses, a bool other than 0 or 1, nesting near the copier's limit, an
// early end). Allocates only the result.
std::optional<std::string> SpliceBinarySessionID(std::string_view received, const BinaryCallHead& head,
                                                 std::string_view session_id, uint64_t max_message_bytes);

}  // namespace models
