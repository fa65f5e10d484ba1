#include "models/thrift_req_context.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <string_view>
#include <type_traits>

#include <thrift/protocol/TProtocolException.h>
#include <thrift/transport/TTransportException.h>

#include "db_thrift_client/thrift_call.h"
#include "db_thrift_client/wire_buffers.h"
#include "models/thrift_binary_splice.h"
#include "models/thrift_copy.h"

namespace models {

using apache::thrift::protocol::TProtocol;
using apache::thrift::protocol::TProtocolException;
using apache::thrift::protocol::TType;
using apache::thrift::transport::TTransportException;
using db_thrift_client::MessageReader;
using db_thrift_client::MessageWriter;
using db_thrift_client::Protocol;

namespace {

constexpr std::array<std::string_view, 6> kSessionlessMethods = {"connect",
                                                                 "get_version",
                                                                 "krb5_connect",
                                                                 "execute_query_step",
                                                                 "execute_next_render_step",
                                                                 "broadcast_serialized_rows"};

const char* const kNoSessionID = "Could not get session id from thrift call";

Protocol ProtocolOf(bool binary) { return binary ? Protocol::kBinary : Protocol::kJson; }

// The first piece of a large call that is read: the head of a stock client's call fits in it.
constexpr uint64_t kFirstPiece = 16 * 1024;
// Bytes are read in pieces of at most this size: each read first makes room for a whole piece (zero-filled),
// and a read takes only what has arrived, so a larger piece would be filled many times over.
constexpr uint64_t kLargestPiece = 64 * 1024;

// Reads the argument record's fields up to field 1 and its string value (its header's name in `field_name`).
// A binary call must begin with it; in the JSON protocol the fields before it are handed to `before` (with
// their headers read), which reads their values and ends. Throws ThriftCallError when there is no such field.
template <class Before>
std::string ReadToSessionField(TProtocol& in, bool binary, std::string& field_name, Before before) {
  TType type;
  int16_t id;
  for (;;) {
    in.readFieldBegin(field_name, type, id);
    if (id == 1 || binary || type == apache::thrift::protocol::T_STOP) break;
    before(field_name, type, id);
  }
  if (type != apache::thrift::protocol::T_STRING || id != 1) throw ThriftCallError(kNoSessionID);
  std::string session_id;
  in.readString(session_id);
  return session_id;
}

// Passes over a field's value and end.
void SkipField(TProtocol& in, TType type) {
  in.skip(type);
  in.readFieldEnd();
}

// Bytes missing at the end: more of the body is needed to read on.
bool RanOut(const apache::thrift::TException& error) {
  if (auto* transport = dynamic_cast<const TTransportException*>(&error))
    return transport->getType() == TTransportException::END_OF_FILE;
  // A binary string longer than the bytes held so far.
  if (auto* protocol = dynamic_cast<const TProtocolException*>(&error))
    return protocol->getType() == TProtocolException::SIZE_LIMIT;
  return false;
}

}  // namespace

bool IsSessionlessMethod(const std::string& method) {
  for (std::string_view name : kSessionlessMethods) {
    if (method == name) return true;
  }
  return false;
}

ThriftReqContext& GetThriftReqContext(web::Context& ctx) {
  ThriftReqContext* context = ctx.Get<ThriftReqContext>();
  if (context == nullptr) throw std::logic_error("no Thrift request context");
  return *context;
}

ThriftReqContext::ThriftReqContext(web::Request& request, web::RequestBody& body, SorvaneReqContext& base, bool binary,
                                   uint64_t max_message_bytes)
    : request_(request),
      body_(body),
      base_(base),
      binary_(binary),
      max_message_bytes_(max_message_bytes),
      length_(body.Length()) {}

web::Task<std::shared_ptr<ThriftReqContext>> ThriftReqContext::New(web::Context& ctx, bool binary,
                                                                   uint64_t max_message_bytes) {
  std::shared_ptr<ThriftReqContext> context(
      new ThriftReqContext(ctx.Req(), ctx.Body(), RequestContext(ctx), binary, max_message_bytes));
  const std::optional<uint64_t> length = context->length_;
  const bool whole = !length || *length <= kWholeCallBytes;
  // A small call is read in one go; of a large one, as little as its head needs, growing by doubling so that
  // a head that is long (a JSON call with field 1 last) is not read over and over.
  uint64_t want = whole && length ? *length : kFirstPiece;
  for (;;) {
    co_await context->ReadUpTo(length ? std::min(want, *length) : want);
    if (context->ParseHead()) break;
    // A binary call begins with its method's name and field 1, both short. Without this bound a name length
    // from garbage would have the whole body read (and copied at each doubling) before it was refused.
    if (binary && context->received_.size() >= kWholeCallBytes)
      throw TProtocolException(TProtocolException::SIZE_LIMIT, "the call's head is longer than a call may begin");
    want = std::max<uint64_t>(want, 2 * context->received_.size());
  }
  if (whole) co_await context->ReadWhole();
  co_return context;
}

web::Task<> ThriftReqContext::ReadUpTo(uint64_t size) {
  while (received_.size() < size) {
    const uint64_t piece = std::min(size - received_.size(), kLargestPiece);
    if (co_await body_.AppendTo(received_, piece, &lease_, max_message_bytes_) == 0) break;
  }
}

bool ThriftReqContext::ParseHead() {
  MessageReader reader(ProtocolOf(binary_), received_, max_message_bytes_);
  TProtocol& in = reader.Proto();
  try {
    in.readMessageBegin(thrift_method_, message_type_, seq_id_);
    // A rewrite writes a NUL as "\u0000", which the runtime's JSON reader on the database server reads as nothing
    // ("co\0nnect" would reach it as "connect"): a name with a control character is refused, so both sides see
    // the same method.
    for (unsigned char c : thrift_method_)
      if (c < 0x20) throw TProtocolException(TProtocolException::INVALID_DATA, "method name holds a control character");
    // The unversioned binary form carries the message type as any byte, which the versioned form that a rewrite
    // writes cannot hold: only the types the protocol defines are taken. The runtime stores the byte in the
    // enumeration unchecked, so it is looked at as the integer it is.
    std::underlying_type_t<apache::thrift::protocol::TMessageType> type;
    std::memcpy(&type, &message_type_, sizeof type);
    if (type < apache::thrift::protocol::T_CALL || type > apache::thrift::protocol::T_ONEWAY)
      throw TProtocolException(TProtocolException::INVALID_DATA, "unknown message type");
    if (HasSessionID()) {
      std::string struct_name, field_name;
      in.readStructBegin(struct_name);
      session_id_ = ReadToSessionField(
          in, binary_, field_name, [&](const std::string&, TType field_type, int16_t) { SkipField(in, field_type); });
      in.readFieldEnd();
      head_end_ = reader.Consumed();
      // The JSON reader must not have looked past the field's end: the rest of the call goes on from there.
      if (!binary_ && head_end_ < received_.size() && received_[head_end_] != ',' && received_[head_end_] != '}')
        throw TProtocolException(TProtocolException::INVALID_DATA, "unexpected text after the session field");
    }
  } catch (const apache::thrift::TException& error) {
    const bool body_ended = body_.Complete() || (length_ && body_.Received() >= *length_);
    if (!body_ended && RanOut(error)) return false;
    throw;
  }
  return true;
}

web::Task<> ThriftReqContext::ReadWhole() {
  if (whole_) co_return;
  if (length_) {
    // Room for the whole call up front, so that it is never briefly held twice while it grows.
    co_await lease_.MakeRoom(received_, *length_ - received_.size(), *length_);
    co_await ReadUpTo(*length_);
  } else {
    co_await ReadUpTo(std::numeric_limits<uint64_t>::max());  // the body's own bound ends a longer one
  }
  request_.body = std::move(received_);
  received_ = {};
  whole_ = true;
}

std::unique_ptr<web::OutgoingBody> ThriftReqContext::TakeOutgoingBody(web::CancelSignal* client_gone) {
  if (whole_ || !length_) throw std::logic_error("a call held whole is sent as its body");
  std::string head;
  if (new_head_) {
    head = std::move(*new_head_);
    head.append(received_, head_end_);
  } else {
    head = std::move(received_);
  }
  received_ = {};
  new_head_.reset();
  return web::PrefixedRequestBody(std::move(head), body_, *length_ - body_.Received(), client_gone);
}

bool ThriftReqContext::HasSessionID() const { return !IsSessionlessMethod(thrift_method_); }

bool ThriftReqContext::IsWhitelistedMethod() const {
  return !HasSessionID() || thrift_method_ == "get_device_parameters";
}

void ThriftReqContext::updateRequest(std::string body) {
  if (!received_body_) received_body_ = std::move(request_.body);
  request_.body = std::move(body);
}

void ThriftReqContext::SetSessionID(const std::string& session_id) {
  if (whole_ && binary_) {
    std::optional<std::string> spliced = SpliceBinarySessionID(
        receivedBody(), BinaryCallHead{thrift_method_, message_type_, seq_id_}, session_id, max_message_bytes_);
    if (spliced) {
      updateRequest(std::move(*spliced));
      return;
    }
  }
  SetSessionIDByCopy(session_id);
}

void ThriftReqContext::SetSessionIDByCopy(const std::string& session_id) {
  const std::string& received = receivedBody();
  MessageReader reader(ProtocolOf(binary_), received, max_message_bytes_);
  // Room for the whole copy from the start: a large call is not moved while it is written. A JSON string may
  // grow sixfold by its escapes.
  MessageWriter writer(ProtocolOf(binary_), (whole_ ? received.size() : head_end_) + 6 * session_id.size() + 64);
  TProtocol& in = reader.Proto();
  TProtocol& out = writer.Proto();

  std::string method;
  apache::thrift::protocol::TMessageType type;
  int32_t seq_id;
  in.readMessageBegin(method, type, seq_id);
  out.writeMessageBegin(thrift_method_, message_type_, seq_id_);

  std::string struct_name, field_name;
  in.readStructBegin(struct_name);
  out.writeStructBegin(struct_name.c_str());
  ReadToSessionField(in, binary_, field_name, [&](const std::string& name, TType field_type, int16_t id) {
    CopyFieldAfterHeader(name, field_type, id, in, out);
  });
  in.readFieldEnd();
  out.writeFieldBegin(field_name.c_str(), apache::thrift::protocol::T_STRING, 1);
  out.writeString(session_id);
  out.writeFieldEnd();

  if (!whole_) {
    // The rest of the call follows as received.
    out.getTransport()->flush();
    new_head_ = writer.Take();
    return;
  }
  CopyUntilEndOfStruct(in, out);
  // Whatever follows the argument record in the received body is not carried over.
  out.writeMessageEnd();
  out.getTransport()->flush();
  updateRequest(writer.Take());
}

velmar::connect_args ThriftReqContext::GetCredentials() const {
  if (!whole_) throw std::logic_error("the login fields are read from a call held whole");
  MessageReader reader(ProtocolOf(binary_), receivedBody(), max_message_bytes_);
  TProtocol& in = reader.Proto();
  std::string method;
  apache::thrift::protocol::TMessageType type;
  int32_t seq_id;
  in.readMessageBegin(method, type, seq_id);
  velmar::connect_args args;
  args.SetReadDefaults();
  args.Read(in);
  return args;
}

void ThriftReqContext::SetCredentials(const velmar::connect_args& args) {
  if (!whole_) throw std::logic_error("the login fields are written into a call held whole");
  MessageWriter writer(ProtocolOf(binary_));
  TProtocol& out = writer.Proto();
  out.writeMessageBegin(thrift_method_, message_type_, seq_id_);
  args.Write(out);
  out.writeMessageEnd();
  out.getTransport()->flush();
  updateRequest(writer.Take());
}

}  // namespace models
