#include "models/thrift_req_context.h"

#include <array>
#include <cstring>
#include <string_view>
#include <type_traits>

#include <thrift/protocol/TProtocolException.h>

#include "db_thrift_client/thrift_call.h"
#include "db_thrift_client/wire_buffers.h"
#include "models/thrift_copy.h"

namespace models {

using apache::thrift::protocol::TProtocol;
using apache::thrift::protocol::TProtocolException;
using apache::thrift::protocol::TType;
using db_thrift_client::MessageReader;
using db_thrift_client::MessageWriter;
using db_thrift_client::Protocol;

namespace {

constexpr std::array<std::string_view, 6> kSessionlessMethods = {
    "connect", "get_version", "krb5_connect", "execute_query_step", "execute_next_render_step",
    "broadcast_serialized_rows"};

const char* const kNoSessionID = "Could not get session id from thrift call";

Protocol ProtocolOf(bool binary) { return binary ? Protocol::kBinary : Protocol::kJson; }

// Reads the start of the argument record and field 1, which must be a string.
std::string ReadSessionField(TProtocol& in, std::string& struct_name, std::string& field_name) {
  TType type;
  int16_t id;
  in.readStructBegin(struct_name);
  in.readFieldBegin(field_name, type, id);
  if (type != apache::thrift::protocol::T_STRING || id != 1) throw ThriftCallError(kNoSessionID);
  std::string session_id;
  in.readString(session_id);
  return session_id;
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

ThriftReqContext::ThriftReqContext(web::Request& request, SorvaneReqContext& base, bool binary,
                                   uint64_t max_message_bytes)
    : request_(request), base_(base), binary_(binary), max_message_bytes_(max_message_bytes) {}

std::shared_ptr<ThriftReqContext> ThriftReqContext::New(web::Context& ctx, bool binary, uint64_t max_message_bytes) {
  std::shared_ptr<ThriftReqContext> context(
      new ThriftReqContext(ctx.Req(), RequestContext(ctx), binary, max_message_bytes));
  MessageReader reader(ProtocolOf(binary), context->receivedBody(), max_message_bytes);
  TProtocol& in = reader.Proto();
  in.readMessageBegin(context->thrift_method_, context->message_type_, context->seq_id_);
  // A rewrite writes a NUL as "\u0000", which the runtime's JSON reader on the database server reads as nothing
  // ("co\0nnect" would reach it as "connect"): a name with a control character is refused, so both sides see
  // the same method.
  for (unsigned char c : context->thrift_method_)
    if (c < 0x20) throw TProtocolException(TProtocolException::INVALID_DATA, "method name holds a control character");
  // The unversioned binary form carries the message type as any byte, which the versioned form that a rewrite
  // writes cannot hold: only the types the protocol defines are taken. The runtime stores the byte in the
  // enumeration unchecked, so it is looked at as the integer it is.
  std::underlying_type_t<apache::thrift::protocol::TMessageType> type;
  std::memcpy(&type, &context->message_type_, sizeof type);
  if (type < apache::thrift::protocol::T_CALL || type > apache::thrift::protocol::T_ONEWAY)
    throw TProtocolException(TProtocolException::INVALID_DATA, "unknown message type");
  if (context->HasSessionID()) {
    std::string struct_name, field_name;
    context->session_id_ = ReadSessionField(in, struct_name, field_name);
  }
  return context;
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
  const std::string& received = receivedBody();
  MessageReader reader(ProtocolOf(binary_), received, max_message_bytes_);
  // Room for the whole copy from the start: a large call is not moved while it is written. A JSON string may
  // grow sixfold by its escapes.
  MessageWriter writer(ProtocolOf(binary_), received.size() + 6 * session_id.size() + 64);
  TProtocol& in = reader.Proto();
  TProtocol& out = writer.Proto();

  std::string method;
  apache::thrift::protocol::TMessageType type;
  int32_t seq_id;
  in.readMessageBegin(method, type, seq_id);
  out.writeMessageBegin(thrift_method_, message_type_, seq_id_);

  std::string struct_name, field_name;
  ReadSessionField(in, struct_name, field_name);
  in.readFieldEnd();
  out.writeStructBegin(struct_name.c_str());
  out.writeFieldBegin(field_name.c_str(), apache::thrift::protocol::T_STRING, 1);
  out.writeString(session_id);
  out.writeFieldEnd();

  CopyUntilEndOfStruct(in, out);
  // Whatever follows the argument record in the received body is not carried over.
  out.writeMessageEnd();
  out.getTransport()->flush();
  updateRequest(writer.Take());
}

velmar::connect_args ThriftReqContext::GetCredentials() const {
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
  MessageWriter writer(ProtocolOf(binary_));
  TProtocol& out = writer.Proto();
  out.writeMessageBegin(thrift_method_, message_type_, seq_id_);
  args.Write(out);
  out.writeMessageEnd();
  out.getTransport()->flush();
  updateRequest(writer.Take());
}

}  // namespace models
